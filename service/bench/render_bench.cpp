// The page is rendered afresh on every page GET: this measures that for a template of about the
// page's real size (1 MB, placeholders near the start as the page has them, "</html>" at the end),
// alone and as a whole page GET through the loopback server on a kept-alive connection.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "service/host.h"
#include "service/server.h"

namespace {

std::string pageOfSize(size_t size) {
  std::string head = "<!doctype html><html><head><script>const encoderBase=\"";
  head += sorvinta::service::kBasePlaceholder;
  head += "\";const encoderToken=\"";
  head += sorvinta::service::kKeyPlaceholder;
  head += "\";</script></head><body><div id=\"tnDiag\"></div><script>const tnCoreWasm=\"";
  std::string tail = "\";</script></body></html>";
  std::string filler;
  // base64-like text, the bulk of the real page
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; head.size() + filler.size() + tail.size() < size; ++i)
    filler.push_back(alphabet[(i * 7) % 64]);
  return head + filler + tail;
}

void renderPage(benchmark::State& state) {
  auto host = sorvinta::service::newHost("127.0.0.1:40000", "settings.json",
                                         pageOfSize(static_cast<size_t>(state.range(0))), "");
  for (auto _ : state) {
    auto page = host->render();
    benchmark::DoNotOptimize(page);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(renderPage)->Arg(1 << 20)->Arg(962'000)->Unit(benchmark::kMicrosecond);

// One GET of the page: request out, whole response in.
bool getPage(int fd, const std::string& request, std::string& buf) {
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) return false;
  buf.clear();
  char chunk[65536];
  size_t want = std::string::npos;
  while (want == std::string::npos || buf.size() < want) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf.append(chunk, size_t(n));
    if (want == std::string::npos) {
      size_t end = buf.find("\r\n\r\n"), len = buf.find("Content-Length: ");
      if (end != std::string::npos && len != std::string::npos && len < end)
        want = end + 4 + std::stoull(buf.substr(len + 16));
    }
  }
  return true;
}

void pageGet(benchmark::State& state) {
  auto [listener, err] = sorvinta::service::listenLoopback();
  if (err) return state.SkipWithError(err->message.c_str());
  auto host = sorvinta::service::newHost(listener->address(), "settings.json", pageOfSize(1 << 20), "");
  sorvinta::service::Server server(*host, *listener);
  std::thread serving([&] { server.serve(); });
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(uint16_t(std::stoi(host->addr.substr(10))));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string request = "GET " + host->prefix + " HTTP/1.1\r\nHost: " + host->addr + "\r\n\r\n", buf;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    state.SkipWithError("connect");
  } else {
    for (auto _ : state)
      if (!getPage(fd, request, buf)) state.SkipWithError("connection ended");
  }
  ::close(fd);
  server.close();
  serving.join();
  state.SetBytesProcessed(int64_t(state.iterations()) * (1 << 20));
}
BENCHMARK(pageGet)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
