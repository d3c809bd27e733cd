// The window layer's parts that need no display: the dialogs' filters, the configuration folder,
// the close guard's decision and the run-on-window-thread queue.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "host/config.h"
#include "host/dialogs.h"
#include "host/dispatch.h"
#include "host/filters.h"
#include "host/guard.h"

namespace sorvinta::host {
namespace {

TEST(Filters, ExtensionAndSaveFilter) {
  struct Case {
    const char* name;
    const char* extension;
    const char* description;
    const char* pattern;
  } cases[] = {
      {"loop.flac", ".flac", "FLAC", "*.flac"},
      {"Loop.Wav", ".Wav", "WAV", "*.Wav"},
      {"a.b.ogg", ".ogg", "OGG", "*.ogg"},
      {"noext", "", "", "*"},
      {"dir.d/noext", "", "", "*"},   // a separator after the dot: no extension
      {"dir.d\\noext", "", "", "*"},  // the other separator too
      {"trailing.", ".", "", "*."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(extensionOf(c.name), c.extension);
    const Filter f = saveFilter(c.name);
    EXPECT_EQ(f.description, c.description);
    ASSERT_EQ(f.patterns.size(), 1u);
    EXPECT_EQ(f.patterns[0], c.pattern);
  }
}

TEST(Filters, OpenFilterCoversTheAudioFormats) {
  const Filter f = openFilter();
  EXPECT_EQ(f.description, "対応音声 / Audio");
  EXPECT_EQ(f.patterns, (std::vector<std::string>{"*.wav", "*.ogg", "*.oga", "*.aif", "*.aiff", "*.aifc",
                                                  "*.flac", "*.mp3"}));
}

TEST(Filters, CaselessPatterns) {
  EXPECT_EQ(caseless("*.wav"), "*.[wW][aA][vV]");
  EXPECT_EQ(caseless("*.Mp3"), "*.[mM][pP]3");
  EXPECT_EQ(caseless("*"), "*");
  EXPECT_EQ(caseless("*.[ab]"), "*.[ab]");  // a class of the pattern's own stays as written
  EXPECT_EQ(caseless("*.é"), "*.é");        // bytes beyond ASCII pass through
}

TEST(ConfigFolder, WhichVariableCounts) {
  struct Case {
    const char *xdg, *home;
    std::optional<std::string> folder;
  } cases[] = {
      {"/x/conf", "/home/u", "/x/conf"},
      {nullptr, "/home/u", "/home/u/.config"},
      {"", "/home/u", "/home/u/.config"},
      {"relative", "/home/u", "/home/u/.config"},  // a relative XDG_CONFIG_HOME is ignored
      {nullptr, "/home/u/", "/home/u/.config"},
      {nullptr, "/", "/.config"},
      {"", "", std::nullopt},
      {nullptr, nullptr, std::nullopt},
      {"rel", "rel", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " " + (c.home ? c.home : "(unset)"));
    EXPECT_EQ(userConfigFolder(c.xdg, c.home), c.folder);
  }
  EXPECT_EQ(configFolder("/x/conf"), "/x/conf/Tonvale/Sorvinta Private RC");
  EXPECT_EQ(configFolder("/x/conf/"), "/x/conf/Tonvale/Sorvinta Private RC");
}

class Scratch : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "sorvinta-host-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  static unsigned mode(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }
  std::string root;
};

TEST_F(Scratch, MakeFolderCreatesEveryMissingParentPrivate) {
  const std::string folder = configFolder(root + "/conf");
  ASSERT_TRUE(makeFolder(folder));
  EXPECT_EQ(mode(root + "/conf"), 0700u);
  EXPECT_EQ(mode(root + "/conf/Tonvale"), 0700u);
  EXPECT_EQ(mode(folder), 0700u);
  // Again: an existing folder is fine and left as it is.
  ::chmod(folder.c_str(), 0750);
  EXPECT_TRUE(makeFolder(folder));
  EXPECT_EQ(mode(folder), 0750u);
}

TEST_F(Scratch, MakeFolderRefusesWhatCannotBeAFolder) {
  std::ofstream(root + "/file") << "x";
  EXPECT_FALSE(makeFolder(root + "/file"));        // exists, but not as a folder
  EXPECT_FALSE(makeFolder(root + "/file/below"));  // below a regular file
  EXPECT_FALSE(makeFolder("relative/folder"));
  EXPECT_FALSE(makeFolder(""));
  EXPECT_TRUE(makeFolder(root + "//double//slash/"));
  EXPECT_TRUE(std::filesystem::is_directory(root + "/double/slash"));
}

TEST(CloseGuard, BusyWinsOverDirty) {
  EXPECT_EQ(closeStep(false, false), CloseStep::close);
  EXPECT_EQ(closeStep(false, true), CloseStep::askDiscard);
  EXPECT_EQ(closeStep(true, false), CloseStep::refuseBusy);
  EXPECT_EQ(closeStep(true, true), CloseStep::refuseBusy);
}

// Runs the default main context until `done` or a generous bound of iterations.
void pump(const std::function<bool()>& done) {
  for (int i = 0; i < 100000 && !done(); ++i) g_main_context_iteration(nullptr, FALSE);
}

TEST(Dispatch, RunsQueuedWorkInOrderOnTheLoopThread) {
  Dispatch dispatch;
  const auto loopThread = std::this_thread::get_id();
  std::vector<int> order;
  std::atomic<int> queued{0};
  bool elsewhere = false;
  std::thread other([&] {
    for (int i = 0; i < 50; ++i) {
      dispatch([&, i] {
        order.push_back(i);
        elsewhere |= std::this_thread::get_id() != loopThread;
      });
      ++queued;
    }
  });
  other.join();
  EXPECT_TRUE(order.empty());  // nothing runs before the loop does
  pump([&] { return order.size() == 50; });
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(elsewhere);
}

TEST(Dispatch, WorkQueuedByWorkRunsToo) {
  Dispatch dispatch;
  int ran = 0;
  dispatch([&] { dispatch([&] { ++ran; }); });
  pump([&] { return ran == 1; });
  EXPECT_EQ(ran, 1);
}

TEST(Dispatch, ClosedQueueDropsWorkUnrun) {
  Dispatch dispatch;
  int ran = 0;
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  dispatch([&ran, token] { ++ran; });
  token.reset();
  dispatch.close();
  EXPECT_TRUE(watch.expired());  // what the work held is released at once
  dispatch([&] { ++ran; });
  pump([] { return false; });
  EXPECT_EQ(ran, 0);
}

// A request waiting for a dialog when the window thread has gone: it ends as cancelled at once
// instead of waiting the dialog's whole time.
TEST(Dialogs, WaitEndsCancelledWhenTheQueueCloses) {
  Dispatch dispatch;
  auto open = chooseOpen(dispatch, [] { return static_cast<GtkWindow*>(nullptr); });
  auto save = chooseSave(dispatch, [] { return static_cast<GtkWindow*>(nullptr); });
  std::pair<std::vector<std::string>, service::Status> opened;
  std::pair<std::string, service::Status> saved;
  std::thread a([&] { opened = open(); });
  std::thread b([&] { saved = save("x.wav", true); });
  // Nothing drains the queue here; whether a request is queued before the close or arrives after
  // it, it must end cancelled.
  dispatch.close();
  a.join();
  b.join();
  ASSERT_TRUE(opened.second);
  EXPECT_TRUE(opened.second->cancelled);
  EXPECT_TRUE(opened.first.empty());
  ASSERT_TRUE(saved.second);
  EXPECT_TRUE(saved.second->cancelled);
  EXPECT_EQ(saved.first, "");
}

}  // namespace
}  // namespace sorvinta::host
