// The file routes against clients and neighbours that stall them: a body that stops arriving, a
// reader that stops reading, a file swapped for a FIFO between look-up and open, and the page's
// next save sent the moment an answer arrives. None of them may hold a save, a grant or the
// shutdown beyond the server's idle limit (shortened here).
#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <future>

#include "service/files/fs.h"
#include "support/files_fixture.h"
#include "support/raw_http.h"

namespace sorvinta::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Files = std::map<std::string, std::string>;

service::ServerOptions shortLimits() {
  service::ServerOptions o;
  o.headerTimeout = 1s;
  o.idleTimeout = 500ms;
  return o;
}

// Waits until done() holds, at most for wait.
template <class Done>
bool within(std::chrono::milliseconds wait, Done done) {
  for (auto until = Clock::now() + wait; Clock::now() < until; std::this_thread::sleep_for(10ms))
    if (done()) return true;
  return done();
}

struct StallCase {
  const char* name;
  // Starts the request whose body stalls after half of it; returns the open call.
  std::function<std::unique_ptr<Call>(LiveService&, TempDir&, const std::string& id)> start;
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class StalledBody : public ::testing::TestWithParam<StallCase> {};

// The stalled save fails at the idle limit: its staged file is gone, the one-save flag is free,
// the next save and the quit are answered, and the file is as it was.
TEST_P(StalledBody, ReleasesTheSaveAtTheIdleLimit) {
  const StallCase& c = GetParam();
  TempDir dir;
  LiveService svc({}, shortLimits());
  spit(dir / "f.wav", "old content");
  std::string id = svc.grantRead(dir / "f.wav");
  auto call = c.start(svc, dir, id);
  ASSERT_TRUE(call->send(std::string(1000, 'n')));  // half of what it announced
  ASSERT_TRUE(within(2s, [&] { return svc.host().busy.load(); })) << "the save never started";

  EXPECT_TRUE(within(4s, [&] { return !svc.host().busy.load(); })) << "the stalled save holds the flag";
  EXPECT_TRUE(within(2s,
                     [&] {
                       return listing(dir.path()) == Files{{"f.wav", "old content"}};
                     }))
      << "left beside the file: " << listing(dir.path()).size() << " entries";

  Response next = svc.call("POST", "native-write?id=" + id + "&backup=1", std::string("new content"));
  EXPECT_EQ(next.status, 204) << next.body;
  EXPECT_EQ(slurp(dir / "f.wav"), "new content");
  EXPECT_EQ(svc.call("POST", "quit").status, 204);
}

INSTANTIATE_TEST_SUITE_P(
    Route, StalledBody,
    ::testing::Values(StallCase{"NativeWrite",
                                [](LiveService& s, TempDir&, const std::string& id) {
                                  return s.start("POST", "native-write?id=" + id + "&backup=1", 2000);
                                }},
                      StallCase{"NativeSave",
                                [](LiveService& s, TempDir& d, const std::string&) {
                                  {
                                    std::lock_guard lock(s.scriptMu_);
                                    s.saves.push_back({d / "f.wav", std::nullopt});
                                  }
                                  const std::string ticket(32, 'a');
                                  Response r =
                                      s.call("POST", "native-save-target?request=" + ticket + "&name=f.wav");
                                  EXPECT_EQ(r.status, 200) << r.body;
                                  return s.start("POST", "native-save?ticket=" + ticket, 2000);
                                }}),
    [](const auto& p) { return std::string(p.param.name); });

// A reader that stops reading holds the grant's lock only until the idle limit; an overwrite of
// the same file then goes through.
TEST(StalledReader, ReleasesTheGrantAtTheIdleLimit) {
  TempDir dir;
  LiveService svc({}, shortLimits());
  const std::string big(8 << 20, 'b');
  spit(dir / "f.wav", big);
  std::string id = svc.grantRead(dir / "f.wav");

  auto reader = svc.start("GET", "native-read?id=" + id, std::nullopt);
  reader->awaitBytes(1);  // the transfer has begun, and the client reads no further

  auto write = std::async(std::launch::async, [&] {
    return svc.call("POST", "native-write?id=" + id + "&backup=1", std::string("new content")).status;
  });
  const bool inTime = write.wait_for(5s) == std::future_status::ready;
  reader.reset();  // lets a still blocked transfer fail, so the overwrite ends either way
  EXPECT_TRUE(inTime) << "the overwrite waits for the stalled reader";
  EXPECT_EQ(write.get(), 204);
  EXPECT_EQ(slurp(dir / "f.wav"), "new content");
}

// A neighbour swaps the granted file with a FIFO of its own, back and forth, while the page
// reads and overwrites it. Every request is answered at once; none hangs in an open of the FIFO,
// and afterwards the file is saved and the service shuts down as usual.
TEST(SwappedForAFifo, NoRequestHangs) {
  TempDir dir;
  const std::string file = dir / "f.wav", fifo = dir / "g.wav";
  spit(file, "old content");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto svc = std::make_unique<LiveService>(std::string(), shortLimits());
  std::string id = svc->grantRead(file);

  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    constexpr unsigned kExchange = 2;  // RENAME_EXCHANGE
    while (!stop) ::syscall(SYS_renameat2, AT_FDCWD, file.c_str(), AT_FDCWD, fifo.c_str(), kExchange);
  });
  // Whatever happens, the FIFO's would-be readers are let go at the end (a writer opens and
  // closes it), so a failure here cannot hang the test itself.
  auto release = [&] {
    stop = true;
    if (swapper.joinable()) swapper.join();
    for (const auto& p : {file, fifo}) {
      int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  };

  int answered = 0, hung = 0;
  for (int i = 0; i < 600 && hung == 0; ++i) {
    auto request = std::async(std::launch::async, [&, i] {
      if (i % 2)
        return svc->call("POST", "native-write?id=" + id + "&backup=1", std::string("new content")).status;
      return svc->call("GET", "native-read?id=" + id).status;
    });
    if (request.wait_for(3s) == std::future_status::ready) {
      request.get();
      ++answered;
    } else {
      ++hung;
      release();
      request.wait();
    }
  }
  release();
  EXPECT_EQ(hung, 0) << "a request hung after " << answered << " answered";

  // The regular file back under its name, then the ordinary road: read, overwrite, quit.
  struct stat st {};
  if (::lstat(file.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
    ASSERT_EQ(::syscall(SYS_renameat2, AT_FDCWD, file.c_str(), AT_FDCWD, fifo.c_str(), 2u), 0);
  }
  EXPECT_EQ(svc->call("GET", "native-read?id=" + id).status, 200);
  EXPECT_EQ(svc->call("POST", "native-write?id=" + id + "&backup=1", std::string("last")).status, 204);
  EXPECT_EQ(slurp(file), "last");
  EXPECT_FALSE(svc->host().busy);
  auto shutdown = std::async(std::launch::async, [&] { svc.reset(); });
  EXPECT_EQ(shutdown.wait_for(5s), std::future_status::ready) << "the service did not shut down";
  release();
  shutdown.wait();
}

// The page sends its next save as soon as it has an answer, on whichever kept-alive connection
// is free. The one-save flag is free by then: a tight loop of save-target and save rounds over two
// connections never sees a busy answer. The test runs on one CPU, where the server thread is
// most often interrupted right after its answer went out.
TEST(NextSave, IsNeverRefusedAsBusyRightAfterAnAnswer) {
  cpu_set_t all, one;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  CPU_ZERO(&one);
  for (size_t c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &all)) {
      CPU_SET(c, &one);
      break;
    }
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  struct Restore {
    cpu_set_t set;
    ~Restore() { ::sched_setaffinity(0, sizeof set, &set); }
  } restore{all};

  TempDir dir;
  LiveService svc;
  auto& h = svc.host();
  auto request = [&](const std::string& rest, const std::string& body) {
    std::string text = "POST " + h.prefix + rest + " HTTP/1.1\r\nHost: " + h.addr +
                       "\r\nSec-Fetch-Site: same-origin\r\nX-Tonvale-Key: " + h.key + "\r\n";
    if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body;
  };
  RawConnection a(h.addr), b(h.addr);
  int busyAnswers = 0, flagStillSet = 0;
  for (int round = 0; round < 300; ++round) {
    const std::string ticket = service::nonce().substr(0, 32);
    {
      std::lock_guard lock(svc.scriptMu_);
      svc.saves.push_back({dir / "a.wav", std::nullopt});
    }
    ASSERT_TRUE(a.send(request("native-save-target?request=" + ticket + "&name=a.wav", "")));
    auto target = a.response();
    flagStillSet += h.busy.load() ? 1 : 0;
    ASSERT_TRUE(target);
    ASSERT_TRUE(b.send(request("native-save?ticket=" + ticket, "RIFF" + std::to_string(round))));
    auto saved = b.response();
    flagStillSet += h.busy.load() ? 1 : 0;
    ASSERT_TRUE(saved);
    for (int status : {target->status, saved->status}) busyAnswers += status == 423 || status == 409 ? 1 : 0;
    ASSERT_TRUE(target->status == 200 || target->status == 423) << target->status << " " << target->body;
    ASSERT_TRUE(saved->status == 204 || saved->status == 423 || saved->status == 410)
        << saved->status << " " << saved->body;
  }
  EXPECT_EQ(busyAnswers, 0);
  EXPECT_EQ(flagStillSet, 0) << "the flag was still set when an answer had arrived";
}

}  // namespace
}  // namespace sorvinta::testing
