// settings, dirty, ping and quit: the routes without key.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <future>

#include "service/files/settings.h"
#include "support/files_fixture.h"

namespace sorvinta::testing {
namespace {

using Files = std::map<std::string, std::string>;

// A body for the settings route and its answer. An empty message goes with the 204 rows.
struct PostCase {
  const char* name;
  std::string body;
  int status;
  std::string message;
};

void PrintTo(const PostCase& c, std::ostream* os) { *os << c.name; }

// A JSON object of exactly n bytes.
std::string objectOf(size_t n) {
  std::string s = "{\"k\":\"\"}";
  // The bare object is 8 bytes long and position 6 lies between the value's quotes. For n = 65536
  // that inserts 65528 x's. n must be at least 8, or the unsigned subtraction wraps round.
  s.insert(6, n - s.size(), 'x');
  return s;
}

class SettingsPostTable : public ::testing::TestWithParam<PostCase> {};

// Starts from a known stored file, so a refused body can be seen to leave the earlier settings in
// place. An accepted body must come back unchanged, both from the folder and through the GET
// route.
TEST_P(SettingsPostTable, StoresByteForByteOrChangesNothing) {
  const PostCase& c = GetParam();
  LiveService svc;
  const std::string earlier = "{\"earlier\":1}";
  spit(svc.host().settings, earlier);
  Response r = svc.call("POST", "settings", c.body);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.body, c.message.empty() ? "" : c.message + "\n");
  // Nothing but settings.json is ever left in the configuration folder.
  EXPECT_EQ(listing(svc.config_.path()), (Files{{"settings.json", c.status == 204 ? c.body : earlier}}));
  // Read back through the route as well, since it checks the stored text again: whatever POST
  // accepts, GET must also accept and return as it is.
  Response back = svc.call("GET", "settings");
  EXPECT_EQ(back.status, 200);
  EXPECT_EQ(back.header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(back.body, c.status == 204 ? c.body : earlier);
}

// The limit is inclusive: 65536 bytes are stored, 65537 refused. The rows with a NUL give the
// length explicitly, because a string built from the bare literal would end at that byte: 7 bytes
// of JSON, the NUL and 7 of garbage make 15.
INSTANTIATE_TEST_SUITE_P(
    Route, SettingsPostTable,
    ::testing::Values(
        PostCase{"Object", "{\"theme\":\"dark\"}", 204, ""},
        PostCase{"LeadingWhiteSpaceKept", " \r\n\t{ \"a\" : [1, 2] }\n", 204, ""},
        PostCase{"ExactlyTheLimit", objectOf(65536), 204, ""},
        PostCase{"OneByteOverTheLimit", objectOf(65537), 400, "設定データが無効です"},
        PostCase{"Array", "[1,2]", 400, "設定データが無効です"},
        PostCase{"Number", "42", 400, "設定データが無効です"},
        PostCase{"Invalid", "{\"a\":", 400, "設定データが無効です"},
        // The JSON reader stops at a NUL byte; what follows it must not slip through.
        PostCase{"NulThenJunk", std::string("{\"a\":1}\0garbage", 15), 400, "設定データが無効です"},
        PostCase{"TrailingNul", std::string("{\"a\":1}\0", 8), 400, "設定データが無効です"},
        PostCase{"NulInsideAString", std::string("{\"a\":\"x\0\"}", 10), 400, "設定データが無効です"},
        PostCase{"Empty", "", 400, "設定データが無効です"}),
    [](const auto& p) { return std::string(p.param.name); });

// What lies on disk and what the page gets for it. A file can be damaged or too long here because
// the test writes it directly, past the checks of the POST route.
struct GetCase {
  const char* name;
  std::optional<std::string> stored;  // none: no file
  std::string answer;
};

void PrintTo(const GetCase& c, std::ostream* os) { *os << c.name; }

class SettingsGetTable : public ::testing::TestWithParam<GetCase> {};

// The status is 200 in every row: unusable settings are answered as an empty object, not as an
// error, so the page always receives an object it can read.
TEST_P(SettingsGetTable, AnswersTheFileOrAnEmptyObject) {
  const GetCase& c = GetParam();
  LiveService svc;
  if (c.stored) spit(svc.host().settings, *c.stored);
  Response r = svc.call("GET", "settings");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.body, c.answer);
}

// Stored keeps its outer spaces, which shows that the file's own text is sent and not a rewritten
// form. In NulThenJunk the length 12 is 7 bytes of JSON, the NUL and 4 more.
INSTANTIATE_TEST_SUITE_P(Route, SettingsGetTable,
                         ::testing::Values(GetCase{"NoFile", std::nullopt, "{}"},
                                           GetCase{"Stored", " {\"a\":1} ", " {\"a\":1} "},
                                           GetCase{"Damaged", "{\"a\":", "{}"},
                                           GetCase{"NulThenJunk", std::string("{\"a\":1}\0junk", 12), "{}"},
                                           GetCase{"OverTheLimit", objectOf(65537), "{}"},
                                           GetCase{"AtTheLimit", objectOf(65536), objectOf(65536)}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Settings, StoredThroughALinkIsReadThroughIt) {
  TempDir dir;
  // The service starts before the link exists, so the content can only come from reading the path
  // when the request arrives.
  LiveService svc(dir / "settings.json");
  spit(dir / "mine.json", "{\"theme\":\"dark\"}");
  fs::create_symlink(dir / "mine.json", dir / "settings.json");
  EXPECT_EQ(svc.call("GET", "settings").body, "{\"theme\":\"dark\"}");
}

// A settings.json that is a link is the settings at the link's end, for reading and for writing
// alike: the save goes through the link to the file it names (created when missing), and the
// link stays as the user made it.
TEST(Settings, StoredThroughALinkIsWrittenThroughIt) {
  // make receives the configuration folder first and the folder the link leads to second. target
  // names the file that must hold the new settings afterwards.
  struct LinkCase {
    const char* name;
    std::function<void(TempDir& config, TempDir& elsewhere)> make;
    std::string target;  // in elsewhere
  };
  const std::vector<LinkCase> cases = {
      {"Absolute",
       [](TempDir& c, TempDir& e) {
         spit(e / "mine.json", "{\"theme\":\"dark\"}");
         fs::create_symlink(e / "mine.json", c / "settings.json");
       },
       "mine.json"},
      {"Relative",
       [](TempDir& c, TempDir& e) {
         spit(e / "mine.json", "{\"theme\":\"dark\"}");
         // A relative link is resolved from the folder the link is in, so the path is worked out
         // from the configuration folder, not from the test's working directory.
         fs::create_symlink(fs::relative(e / "mine.json", c.path()), c / "settings.json");
       },
       "mine.json"},
      {"LinkToALink",
       [](TempDir& c, TempDir& e) {
         spit(e / "mine.json", "{\"theme\":\"dark\"}");
         // The inner link is relative to its own folder. Following the chain must resolve
         // mine.json beside hop.json; resolving it in the configuration folder would end at the
         // wrong file.
         fs::create_symlink("mine.json", e / "hop.json");
         fs::create_symlink(e / "hop.json", c / "settings.json");
       },
       "mine.json"},
      {"Dangling", [](TempDir& c, TempDir& e) { fs::create_symlink(e / "new.json", c / "settings.json"); },
       "new.json"},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh folders for each case, as the link and file names repeat from one case to the next.
    TempDir config, elsewhere;
    c.make(config, elsewhere);
    // The link's own text, not the file it leads to, so a link rewritten to another spelling of
    // the same target would be noticed.
    const auto linkBefore = fs::read_symlink(config / "settings.json");
    const auto othersBefore = listing(elsewhere.path()).size();
    LiveService svc(config / "settings.json");
    Response r = svc.call("POST", "settings", std::string("{\"theme\":\"light\"}"));
    EXPECT_EQ(r.status, 204) << r.body;
    // Read at the link's end directly. The GET that follows would also pass if the link had been
    // replaced by a plain file.
    EXPECT_EQ(slurp(elsewhere / c.target), "{\"theme\":\"light\"}");
    EXPECT_EQ(svc.call("GET", "settings").body, "{\"theme\":\"light\"}");
    // Stops the test if the link was replaced, because read_symlink throws on a regular file.
    ASSERT_TRUE(fs::is_symlink(config / "settings.json"));
    EXPECT_EQ(fs::read_symlink(config / "settings.json"), linkBefore);
    // Nothing staged is left on either side of the link.
    EXPECT_EQ(listing(config.path()).size(), 1u);
    // Only the dangling case adds a file, going from 0 to 1. LinkToALink has 2 before and after:
    // mine.json and hop.json.
    EXPECT_EQ(listing(elsewhere.path()).size(), othersBefore + (c.target == "new.json" ? 1 : 0));
  }
}

// Something that is not a file at the settings path (a FIFO here) reads as no settings at once,
// and never holds the settings' lock.
TEST(Settings, AFifoInItsPlaceReadsAsNoSettings) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "settings.json").c_str(), 0600), 0);
  LiveService svc(dir / "settings.json");
  // Opening a FIFO for reading can block until somebody opens it for writing. The request
  // therefore runs on its own thread, where this one can time it.
  auto get = std::async(std::launch::async, [&] { return svc.call("GET", "settings").body; });
  const bool inTime = get.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
  if (!inTime) {
    // Opening the writing end for a moment lets a blocked reader go on, so the test can report a
    // failure instead of hanging in get() below. O_NONBLOCK keeps this open from blocking in its
    // turn when nobody is reading.
    int fd = ::open((dir / "settings.json").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  EXPECT_TRUE(inTime) << "reading the settings hung";
  EXPECT_EQ(get.get(), "{}");
}

TEST(Settings, FailedWriteLeavesTheFileAsItWas) {
  TempDir dir;
  // The configuration folder is gone: staging fails, nothing is written anywhere.
  LiveService svc(dir / "missing/settings.json");
  // The body itself is valid, so the 500 comes from the writing and not from the check of the
  // content.
  Response r = svc.call("POST", "settings", std::string("{}"));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "設定を保存できませんでした\n");
  // The missing folder is not created on the way either.
  EXPECT_TRUE(listing(dir.path()).empty());
}

TEST(Dirty, OnlyExactlyOneMeansUnsavedEdits) {
  LiveService svc;
  // Every refused value comes after a 1, so each false is a change the route made and not the
  // starting value. The last query decodes to "1 " with a space, which must not count as 1.
  for (auto [query, want] : std::vector<std::pair<std::string, bool>>{{"dirty?value=1", true},
                                                                      {"dirty?value=0", false},
                                                                      {"dirty?value=1", true},
                                                                      {"dirty?value=yes", false},
                                                                      {"dirty?value=1", true},
                                                                      {"dirty?value=2", false},
                                                                      {"dirty?value=1", true},
                                                                      {"dirty", false},
                                                                      {"dirty?value=1", true},
                                                                      {"dirty?value=1%20", false}}) {
    Response r = svc.call("POST", query);
    // Odd or absent values are no error: the route answers 204 and stores false.
    EXPECT_EQ(r.status, 204) << query;
    EXPECT_EQ(svc.host().dirty.load(), want) << query;
  }
}

// Only "en" turns the host's boxes English; anything else is the page's Japanese.
TEST(Language, OnlyEnMeansEnglish) {
  LiveService svc;
  // As with dirty, en is sent before each other value so that a change back to Japanese can be
  // seen. EN in capitals and a missing value both count as not English.
  for (auto [query, want] : std::vector<std::pair<std::string, bool>>{{"language?value=en", true},
                                                                      {"language?value=ja", false},
                                                                      {"language?value=en", true},
                                                                      {"language?value=EN", false},
                                                                      {"language?value=en", true},
                                                                      {"language", false}}) {
    Response r = svc.call("POST", query);
    EXPECT_EQ(r.status, 204) << query;
    EXPECT_EQ(svc.host().english.load(), want) << query;
  }
}

// The page is served in the stored language from its first byte: only a stored languageMode "en"
// marks the document English; any other settings file, or none, leaves the template's Japanese.
TEST(Language, ThePageIsServedInTheStoredLanguage) {
  const std::string japanese = "<!DOCTYPE html>\n<html lang=\"ja\">";
  // Besides the changed lang, the English document carries an extra attribute; the Japanese one is
  // the template's start unchanged.
  const std::string english = "<!DOCTYPE html>\n<html lang=\"en\" data-language-pending>";
  // Only the exact string "en" under languageMode counts. Capitals, a list holding "en", or a file
  // that is not an object all leave the page Japanese.
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {R"({"themeMode":"dark","languageMode":"en","diag":""})", true},
      {R"({"languageMode":"ja"})", false},
      {R"({"languageMode":"EN"})", false},
      {R"({"languageMode":["en"]})", false},
      {R"(["en"])", false},
      {R"({"languageMode":"en")", false},  // cut short: not JSON, as if there were no settings
      {std::nullopt, false},
  };
  for (const auto& [stored, inEnglish] : cases) {
    SCOPED_TRACE(stored.value_or("no settings file"));
    TempDir dir;
    if (stored) spit(dir / "settings.json", *stored);
    LiveService svc(dir / "settings.json");
    // Replaces the real page with a tiny one whose beginning and end are known. The start shows
    // the language, and finding the body at the end shows that nothing was cut off in between.
    svc.host().pageTemplate = japanese + std::string(service::kBasePlaceholder) +
                              std::string(service::kKeyPlaceholder) + "<body></body></html>";
    Response r = svc.call("GET", "");
    ASSERT_EQ(r.status, 200);
    // Only the beginning is compared, as the text after it depends on what the service puts in for
    // the placeholders.
    EXPECT_TRUE(r.body.starts_with(inEnglish ? english : japanese)) << r.body.substr(0, 60);
    EXPECT_NE(r.body.find("<body></body>"), std::string::npos);
  }
}

// The page's list reaches the host as grant ids; at the end their paths are written for the next
// start, in the list's order, without ids the host never granted; turned off, nothing is kept.
TEST(Library, TheReportedListIsRememberedAsPaths) {
  TempDir dir;
  spit(dir / "a.wav", "a");
  spit(dir / "b.wav", "b");
  LiveService svc(dir / "settings.json");
  // The host knows only files it has granted, so both are first opened through a scripted dialog
  // to get ids for them.
  svc.opens.push_back({{dir / "a.wav", dir / "b.wav"}, std::nullopt});
  auto granted = nlohmann::json::parse(svc.call("POST", "native-open").body);
  ASSERT_EQ(granted.size(), 2u);
  const std::string a = granted[0]["id"], b = granted[1]["id"];
  // Has the length of a grant id, so the list is accepted with it; it is dropped later, when ids
  // are turned into paths.
  const std::string unknown(64, 'f');
  for (auto [body, status] :
       std::vector<std::pair<std::string, int>>{{"[\"" + a.substr(1) + "\"]", 400},  // not an id
                                                {"[\"" + a + "\", 7]", 400},         // not text
                                                {"{\"ids\":[]}", 400},               // not a list
                                                {"[\"" + a + "\"", 400},             // cut short
                                                {"[\"" + b + "\",\"" + unknown + "\",\"" + a + "\"]", 204}}) {
    // The refused bodies come first and the good one last, so the list remembered below is the
    // good one. It names b before a, the reverse of the order in which they were granted, to show
    // that the page's order counts.
    EXPECT_EQ(svc.call("POST", "library", body).status, status) << body;
  }
  const std::string file = dir / "library.json";
  // The result is an error status, empty on success, hence ASSERT_FALSE.
  ASSERT_FALSE(service::rememberLibrary(svc.host(), file, true));
  EXPECT_EQ(service::rememberedLibrary(file), (std::vector<std::string>{dir / "b.wav", dir / "a.wav"}));
  // Turning the feature off overwrites the earlier list with an empty one, so the paths from the
  // last run do not stay on disk.
  ASSERT_FALSE(service::rememberLibrary(svc.host(), file, false));
  EXPECT_EQ(slurp(file), "[]");
  EXPECT_TRUE(service::rememberedLibrary(file).empty());
  // Remembering is the default. Only an explicit false turns it off; no file, another setting
  // alone, or a file that is not an object all leave it on.
  for (auto [stored, remembers] :
       std::vector<std::pair<std::string, bool>>{{"", true},
                                                 {R"({"themeMode":"dark"})", true},
                                                 {R"({"rememberLibrary":true})", true},
                                                 {R"({"rememberLibrary":false})", false},
                                                 {"[]", true}}) {
    // The empty text stands for no settings file at all, so the one from an earlier round has to
    // go.
    if (stored.empty())
      std::filesystem::remove(dir / "settings.json");
    else
      spit(dir / "settings.json", stored);
    EXPECT_EQ(service::remembersLibrary(dir / "settings.json"), remembers) << stored;
  }
  // What is not a list of paths is skipped: the whole file, or the members that are not paths.
  for (auto [text, paths] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"", {}}, {"{\"a\":1}", {}}, {"[\"/x.wav\"", {}}, {"[1, \"\", \"/x.wav\"]", {"/x.wav"}}}) {
    spit(file, text);
    // From [1, "", "/x.wav"] only /x.wav is left: the number and the empty text are skipped one by
    // one. The list cut short gives nothing, although it contains a readable path.
    EXPECT_EQ(service::rememberedLibrary(file), paths) << text;
  }
}

TEST(Ping, AnswersNoContent) {
  LiveService svc;
  Response r = svc.call("POST", "ping");
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(r.body, "");
}

TEST(Quit, ClearsDirtyAnswersAndThenClosesTheWindow) {
  LiveService svc;
  std::promise<bool> closed;
  // The window may be closed after the answer has been sent, so the call is caught through a
  // promise. set_value throws when used twice, which means one quit may close the window only
  // once.
  svc.host().closeWindow = [&] { closed.set_value(true); };
  svc.host().dirty = true;
  Response r = svc.call("POST", "quit");
  EXPECT_EQ(r.status, 204);
  // Already cleared when the answer arrives, before the test waits for the window.
  EXPECT_FALSE(svc.host().dirty);
  auto f = closed.get_future();
  // Waiting with a limit makes a window that is never closed a failure after ten seconds instead
  // of a test that hangs.
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(f.get());
}

TEST(Quit, WithoutAWindowFunctionStillAnswers) {
  LiveService svc;
  // closeWindow is left unset here. The route must still answer and clear the flag without a
  // function to call.
  svc.host().dirty = true;
  EXPECT_EQ(svc.call("POST", "quit").status, 204);
  EXPECT_FALSE(svc.host().dirty);
}

TEST(Quit, RefusedWhileASaveRunsAndKeepsDirty) {
  LiveService svc;
  bool closed = false;
  svc.host().closeWindow = [&] { closed = true; };
  svc.host().dirty = true;
  // Set by hand in place of a running save, which gives the same state without having to hold a
  // request open.
  svc.host().busy = true;
  Response r = svc.call("POST", "quit");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body, "保存処理中です\n");
  // The refusal must come before dirty is cleared. Otherwise a quit that did not happen would make
  // the host forget the unsaved edits.
  EXPECT_TRUE(svc.host().dirty);
  svc.host().busy = false;
  EXPECT_FALSE(closed);
}

}  // namespace
}  // namespace sorvinta::testing
