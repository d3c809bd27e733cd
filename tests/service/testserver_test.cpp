// The test server binary as the page's browser tests use it: started as a process, its URL read
// from its first output line, its dialogs scripted by a file, ended by a signal or by quit.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "service/host.h"
#include "support/raw_http.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using sorvinta::testing::RawConnection;

void spit(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class TestServer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "sorvinta-testserver-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    fs::create_directory(dir / "config");
    spit(dir / "page.html", "<html><script>const encoderBase=\"" +
                                std::string(sorvinta::service::kBasePlaceholder) +
                                "\";const encoderToken=\"" + std::string(sorvinta::service::kKeyPlaceholder) +
                                "\";</script></html>");
    spit(dir / "notices.txt", "notices\n");
    spit(dir / "dialogs.txt", "");
    spit(dir / "a.wav", "RIFF");
    spit(dir / "b.flac", "fLaC");
  }
  void TearDown() override {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Starts the server; the URL it prints gives addr and prefix, the page it serves the key.
  void start() {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::execl(SORVINTA_TESTSERVER, SORVINTA_TESTSERVER, "--page", (dir / "page.html").c_str(), "--notices",
              (dir / "notices.txt").c_str(), "--config", (dir / "config").c_str(), "--dialogs",
              (dir / "dialogs.txt").c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    ASSERT_TRUE(line.starts_with("http://127.0.0.1:")) << line;
    size_t slash = line.find('/', 7);
    addr = line.substr(7, slash - 7);
    prefix = line.substr(slash);
    ASSERT_EQ(prefix.size(), 66u);
    auto page = request("GET", "", "", false);
    ASSERT_EQ(page.status, 200);
    size_t at = page.body.find("encoderToken=\"");
    ASSERT_NE(at, std::string::npos);
    key = page.body.substr(at + 14, 64);
  }

  sorvinta::testing::RawResponse request(const std::string& method, const std::string& rest,
                                         const std::string& body, bool samePage = true) {
    RawConnection conn(addr);
    std::string req = method + " " + prefix + rest + " HTTP/1.1\r\nHost: " + addr + "\r\n";
    if (samePage) req += "Sec-Fetch-Site: same-origin\r\nX-Tonvale-Key: " + key + "\r\n";
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    EXPECT_TRUE(conn.send(req));
    auto r = conn.response();
    return r ? *r : sorvinta::testing::RawResponse{};
  }

  // The exit status, or -1 when the process is still running after the wait.
  int exitWithin(std::chrono::seconds wait) {
    auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

  fs::path dir;
  pid_t pid = -1;
  std::string addr, prefix, key;
};

TEST_F(TestServer, ServesPageNoticesScriptedDialogsAndSettingsThenQuits) {
  start();
  EXPECT_EQ(request("GET", "notices", "", false).body, "notices\n");
  spit(dir / "dialogs.txt", "cancel\n" + (dir / "a.wav").string() + "\t" + (dir / "b.flac").string() + "\n");
  auto cancelled = request("POST", "native-open", "");
  EXPECT_EQ(cancelled.status, 200);
  EXPECT_EQ(nlohmann::json::parse(cancelled.body), nlohmann::json::array());
  auto chosen = request("POST", "native-open", "");
  ASSERT_EQ(chosen.status, 200) << chosen.body;
  auto list = nlohmann::json::parse(chosen.body);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["name"], "a.wav");
  EXPECT_EQ(list[1]["name"], "b.flac");
  auto none = request("POST", "native-open", "");  // no line left: cancelled
  EXPECT_EQ(nlohmann::json::parse(none.body), nlohmann::json::array());

  // The settings file is written through the real move into the config folder.
  EXPECT_LT(request("POST", "settings", "{\"a\":1}").status, 300);
  EXPECT_EQ(slurp(dir / "config" / "settings.json"), "{\"a\":1}");

  EXPECT_LT(request("POST", "quit", "").status, 300);
  EXPECT_EQ(exitWithin(10s), 0);
}

// A server killed while it saves the settings leaves its staged file in the configuration folder;
// the next start removes it, and nothing else there that only looks alike.
TEST_F(TestServer, StartRemovesStagedSettingsLeftByAKilledRun) {
  const fs::path config = dir / "config";
  auto staged = [&] {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(config))
      if (e.path().filename().string().starts_with(".tonvale-save-")) out.push_back(e.path());
    return out;
  };
  // Saves back to back from two clients, killed at a random moment, until a kill lands inside a
  // save (the staged file lives from its creation until the move).
  std::vector<fs::path> left;
  for (int round = 0; round < 200 && left.empty(); ++round) {
    start();
    std::atomic<bool> stop{false};
    auto saver = [&] {
      for (int i = 0; !stop; ++i)
        if (request("POST", "settings", "{\"n\":" + std::to_string(i) + "}").status == 0) return;
    };
    std::thread a(saver), b(saver);
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + round % 40));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
    stop = true;
    a.join();
    b.join();
    left = staged();
  }
  ASSERT_FALSE(left.empty()) << "no kill landed inside a settings save";

  // The leftover is from an earlier run: older than any save of a running one. Beside it, names
  // of other patterns and other programs stay.
  const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
  for (const auto& p : left) fs::last_write_time(p, old);
  const std::vector<std::string> others = {".tonvale-save-",       ".tonvale-save-12x",
                                           "x.tonvale-save-1",     "settings.json.backup-7",
                                           ".tonvale-save-1.json", "notes.txt"};
  for (const auto& n : others) {
    spit(config / n, "keep");
    fs::last_write_time(config / n, old);
  }
  fs::create_directory(config / ".tonvale-save-99");
  spit(config / ".tonvale-save-42", "fresh");  // written just now: a save of a running instance
  // A kill inside the very first save leaves no settings yet, which reads as an empty object.
  const std::string settings = fs::exists(config / "settings.json") ? slurp(config / "settings.json") : "{}";

  start();
  for (const auto& p : left) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& n : others) EXPECT_EQ(slurp(config / n), "keep") << n;
  EXPECT_TRUE(fs::is_directory(config / ".tonvale-save-99"));
  EXPECT_TRUE(fs::exists(config / ".tonvale-save-42"));
  EXPECT_EQ(request("GET", "settings", "").body, settings);
}

TEST_F(TestServer, EndsCleanlyOnSignals) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    start();
    ::kill(pid, sig);
    EXPECT_EQ(exitWithin(10s), 0);
  }
}

TEST_F(TestServer, RefusesBadArguments) {
  pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::execl(SORVINTA_TESTSERVER, SORVINTA_TESTSERVER, "--page", "/nonexistent/page.html", "--notices",
            (dir / "notices.txt").c_str(), "--config", (dir / "config").c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  EXPECT_EQ(exitWithin(10s), 1);
}

}  // namespace
