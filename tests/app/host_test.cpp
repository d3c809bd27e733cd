// The window layer's parts that need no display: the dialogs' filters, the command line's files,
// the configuration folder, the close guard's decision, the run-on-window-thread queue and the
// service's replace.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include "host/arguments.h"
#include "host/config.h"
#include "host/dialogs.h"
#include "host/dispatch.h"
#include "host/filters.h"
#include "host/guard.h"
#include "host/replace.h"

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

// Every argument is a file name, in its order; relative ones are taken against the current folder.
// The folders are made up under the temporary folder; nothing is looked up.
TEST(StartFiles, EveryArgumentIsAFileName) {
  using List = std::vector<std::string>;
  const std::string here = (std::filesystem::temp_directory_path() / "work").string();
  const std::string music = (std::filesystem::temp_directory_path() / "music").string();
  struct Case {
    const char* name;
    List args;
    std::string cwd;
    List paths;
  } cases[] = {
      {"none", {}, here, {}},
      {"absolute and relative in order",
       {music + "/a.wav", "b.flac", "sub/../c.ogg"},
       here,
       {music + "/a.wav", here + "/b.flac", here + "/sub/../c.ogg"}},
      {"below the root folder", {"a.wav"}, "/", {"/a.wav"}},
      {"a dash is no option",
       {"-a.wav", "--help", "-"},
       here,
       {here + "/-a.wav", here + "/--help", here + "/-"}},
      {"a first -- is skipped", {"--", "-a.wav", "--"}, here, {here + "/-a.wav", here + "/--"}},
      {"a later -- is a name", {"a.wav", "--"}, here, {here + "/a.wav", here + "/--"}},
      {"an empty argument keeps its place", {"", "a.wav"}, here, {"", here + "/a.wav"}},
      {"no current folder: relative stays", {"a.wav", music + "/b.wav"}, "", {"a.wav", music + "/b.wav"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<const char*> argv;
    for (const auto& a : c.args) argv.push_back(a.c_str());
    EXPECT_EQ(startFiles(argv, c.cwd), c.paths);
  }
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

// What the save routes get from replace: success, or the system's error with its code, so that
// "the destination exists" is told from other failures; a failure leaves both files as they were.
TEST_F(Scratch, ReplaceCarriesTheSystemCode) {
  auto read = [](const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  struct Case {
    const char* name;
    bool destinationExists, replaceExisting;
    std::string from;  // relative to root; "" = the staged file
    std::errc code;    // std::errc() = success
  } cases[] = {
      {"new name", false, false, "", std::errc()},
      {"replace an existing file", true, true, "", std::errc()},
      {"existing file without replace", true, false, "", std::errc::file_exists},
      {"missing source", false, false, "missing", std::errc::no_such_file_or_directory},
      {"NUL in the path", false, false, std::string("sta\0ged", 7), std::errc::invalid_argument},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string staged = root + "/staged", dest = root + "/song.wav";
    std::filesystem::remove(dest);
    std::ofstream(staged, std::ios::binary) << "new";
    if (c.destinationExists) std::ofstream(dest, std::ios::binary) << "old";
    const std::string from = c.from.empty() ? staged : root + "/" + c.from;
    const service::Status st = replaceFile(from, dest, c.replaceExisting);
    if (c.code == std::errc()) {
      EXPECT_FALSE(st) << st->message;
      EXPECT_EQ(read(dest), "new");
      EXPECT_FALSE(std::filesystem::exists(staged));
      continue;
    }
    ASSERT_TRUE(st);
    EXPECT_FALSE(st->cancelled);
    EXPECT_EQ(st->code, std::make_error_code(c.code));
    EXPECT_EQ(st->message, std::make_error_code(c.code).message());
    EXPECT_EQ(read(staged), "new");
    EXPECT_EQ(std::filesystem::exists(dest), c.destinationExists);
    if (c.destinationExists) {
      EXPECT_EQ(read(dest), "old");
    }
  }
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
  for (size_t i = 0; i < 50; ++i) EXPECT_EQ(order[i], int(i));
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

// closeWindow is called on a task that no one waits for, so it may come after start-up has let go
// of the queue: the queue must still exist then, closed, and drop the work unrun.
TEST(Dispatch, ViaQueueOutlivesTheOwnersHandle) {
  auto queue = std::make_shared<Dispatch>();
  std::weak_ptr<Dispatch> watch = queue;
  int ran = 0;
  auto closeWindow = viaQueue(queue, [&] { ++ran; });
  closeWindow();
  pump([&] { return ran == 1; });
  EXPECT_EQ(ran, 1);  // while the loop runs, the work reaches it

  queue->close();
  queue.reset();  // start-up is done with it
  ASSERT_FALSE(watch.expired());
  std::thread late(closeWindow);
  late.join();
  pump([] { return false; });
  EXPECT_EQ(ran, 1);
  closeWindow = nullptr;
  EXPECT_TRUE(watch.expired());
}

// The wait for the window thread: the dialog's own answer when it comes in time; cancelled with
// no paths when it does not, and the answer that comes later is dropped.
TEST(Dialogs, WaitGivesTheAnswerOrCancelledAfterItsTime) {
  using namespace std::chrono_literals;
  Dispatch dispatch;
  std::atomic<int> shown{0};
  auto show = [&shown]() -> DialogResult {
    ++shown;
    return {{"/music/a.wav", "/music/b.wav"}, std::nullopt};
  };

  DialogResult answered;
  std::atomic<bool> done{false};
  std::thread a([&] {
    answered = awaitDialog(dispatch, show, 60s);
    done = true;
  });
  pump([&] { return done.load(); });  // the window thread runs the dialog
  a.join();
  EXPECT_FALSE(answered.second);
  EXPECT_EQ(answered.first, (std::vector<std::string>{"/music/a.wav", "/music/b.wav"}));

  DialogResult late;
  std::thread b([&] { late = awaitDialog(dispatch, show, 50ms); });
  b.join();  // nothing ran the queue in time
  ASSERT_TRUE(late.second);
  EXPECT_TRUE(late.second->cancelled);
  EXPECT_TRUE(late.first.empty());
  // The dialog still runs when the window thread gets to it; its answer has no one to go to.
  pump([&] { return shown.load() == 2; });
  EXPECT_EQ(shown.load(), 2);
}

// A request waiting for a dialog when the window thread has gone: it ends as cancelled at once
// instead of waiting the dialog's whole time.
TEST(Dialogs, WaitEndsCancelledWhenTheQueueCloses) {
  Dispatch dispatch;
  auto open = chooseOpen(dispatch, [] { return static_cast<GtkWindow*>(nullptr); });
  auto save = chooseSave(dispatch, [] { return static_cast<GtkWindow*>(nullptr); });
  std::pair<std::vector<std::string>, service::Status> opened;
  std::pair<std::string, service::Status> saved;
  std::thread a([&] { opened = open(""); });
  std::thread b([&] { saved = save("x.wav", true, ""); });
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
