// Save as a new file: native-save-target and native-save with their tickets.
#include <regex>

#include "service/files/fs.h"
#include "service/files/grants.h"
#include "service/files/tickets.h"
#include "support/files_fixture.h"

namespace sorvinta::testing {
namespace {

using Files = std::map<std::string, std::string>;
using service::errCancelled;
using service::Failure;

// Thirty-two hex digits, the length the route accepts. The refusal rows are cut from it: substr(1)
// gives 31 characters, an appended 0 gives 33, and substr(1) plus "g" keeps the length at 32 but
// is no longer hex.
const std::string kId = "0123456789abcdef0123456789abcdef";
// Both save-as routes answer this text with 412: the first when the chosen place is already taken,
// the second when a file appeared there after the ticket was issued.
const std::string kExists = "同じ名前のファイルがすでにあります。別の名前かフォルダーを選んでください。";

// The clock tickets expire by, moved by hand.
class FakeClock {
 public:
  // Swaps the process-wide clock function for one that reads now_. The lambda holds this object's
  // address, so the object must outlive every request that may look at the time.
  FakeClock() : saved_(service::ticketClock()), now_(service::Clock::now()) {
    service::ticketClock() = [this] { return now_; };
  }
  // Without putting the earlier function back, the next test would call a lambda whose object is
  // gone.
  ~FakeClock() { service::ticketClock() = saved_; }
  // now_ is a plain field without a lock, so move it only while no request is running.
  void advance(std::chrono::seconds s) { now_ += s; }

 private:
  std::function<service::Clock::time_point()> saved_;
  service::Clock::time_point now_;
};

// One row describes a whole exchange: what lies in the folder, what the request says, what the
// scripted dialog returns and what the route must answer.
struct TargetCase {
  const char* name;
  std::string query;                                              // "DIR" stands for the folder
  std::optional<std::string> body;                                // a body announced with the request
  std::function<void(TempDir&)> setup;                            // files present before the dialog
  std::optional<std::pair<std::string, service::Status>> dialog;  // none: the dialog is never shown
  int status;
  std::string body200;  // for 200: the intent's path below DIR; else the expected message
  // Compared only in rows that end in 200. There it is false exactly when the query carries
  // noReplace=1.
  bool askReplace = true;
};

void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

class SaveTargetTable : public ::testing::TestWithParam<TargetCase> {};

// A dialog answer that succeeded: the empty status means no error. Rows for a cancelled or failed
// dialog build the pair by hand with an empty path and a status.
std::pair<std::string, service::Status> chose(const std::string& path) { return {path, std::nullopt}; }

// Runs one row against its own folder and service, so no request id or intent carries over from
// another row. After the answer it checks the state left behind: the intent entry, the number of
// dialogs shown, the folder and the busy flag.
TEST_P(SaveTargetTable, Answers) {
  const TargetCase& c = GetParam();
  TempDir dir;
  LiveService svc;
  if (c.setup) c.setup(dir);
  // Taken after setup, so the comparison at the end shows only what the route itself changed.
  Files before = listing(dir.path());
  if (c.dialog) {
    auto answer = *c.dialog;
    // The temporary folder's path is known only at run time, so the rows write DIR and it is
    // filled in here.
    answer.first = std::regex_replace(answer.first, std::regex("DIR"), dir.path().string());
    // Queued only when the row expects a dialog. The other rows rely on the saveDialogs count
    // below staying at 0.
    svc.saves.push_back(answer);
  }
  std::string query = std::regex_replace(c.query, std::regex("DIR"), dir.path().string());
  Response r = svc.call("POST", "native-save-target?" + query, c.body);
  EXPECT_EQ(r.status, c.status) << r.body;
  // The search comes first because regex_replace returns its input unchanged when nothing matches,
  // which would make the whole query pass for an id.
  std::string request = std::regex_search(query, std::regex("request=([^&]*)"))
                            ? std::regex_replace(query, std::regex(".*request=([^&]*).*"), "$1")
                            : "";
  auto& intents = svc.host().saveIntents;
  if (c.status == 200) {
    // The ticket is the request id itself, letter case included: the row with 0123456789ABCDEF
    // twice expects that same text back.
    EXPECT_EQ(r.body, (nlohmann::json{{"ticket", request}}.dump() + "\n"));
    // The key alone proves little, since spent ids keep theirs with a null pointer. Stopping here
    // also keeps the next line from following a null pointer.
    ASSERT_TRUE(intents.at(request));
    // The path is the settled one, not always the one the dialog gave: choosing DIR/mine for a.wav
    // must be stored as DIR/mine.wav.
    EXPECT_EQ(intents.at(request)->path, dir / c.body200);
    EXPECT_EQ(svc.lastAskReplace, c.askReplace);
    // The dialog is offered the proposed name's last element only.
    EXPECT_EQ(svc.lastSuggested.find('/'), std::string::npos);
  } else if (c.status == 204) {
    EXPECT_EQ(r.body, "");
  } else {
    EXPECT_EQ(r.body, c.body200 + "\n");
  }
  // A malformed request id enters nothing; every other refusal spends the id for good.
  bool entered = c.status != 400 || c.body200 != "保存先の指定が無効です";
  // The message tells the two kinds of 400 apart. RequestId31 has the invalid-target text and
  // expects 0 entries; Mp3Name has another text and expects 1. BodyAnnounced belongs to the first
  // kind although its id is well formed.
  EXPECT_EQ(intents.count(request), entered ? 1u : 0u);
  if (c.status != 200 && entered) {
    // A null pointer under a present key is the mark of a spent id. The key has to stay so that a
    // later request with the same id is recognised.
    EXPECT_EQ(intents.at(request), nullptr);
  }
  // Names and ids that are refused must be refused before the user sees a dialog, so those rows
  // expect a count of 0.
  EXPECT_EQ(svc.saveDialogs, c.dialog ? 1 : 0);
  // Settling a destination writes nothing, not even an empty file to hold the place; the content
  // comes with native-save.
  EXPECT_EQ(listing(dir.path()), before);
  // The flag must be released on refusals as well as on success, since a flag left set would make
  // the next save answer 423.
  EXPECT_FALSE(svc.host().busy);
}

// Has to stay below kId: globals of one source file are initialised from top to bottom, and this
// one copies kId's text.
const std::string q = "request=" + kId + "&name=";

INSTANTIATE_TEST_SUITE_P(
    Route, SaveTargetTable,
    ::testing::Values(
        TargetCase{"Chosen", q + "song.wav", {}, {}, chose("DIR/song.wav"), 200, "song.wav"},
        TargetCase{"UpperCaseRequestId",
                   "request=0123456789ABCDEF0123456789ABCDEF&name=a.wav",
                   {},
                   {},
                   chose("DIR/a.wav"),
                   200,
                   "a.wav"},
        TargetCase{"BodyAnnounced", q + "a.wav", "x", {}, {}, 400, "保存先の指定が無効です"},
        TargetCase{"RequestId31",
                   "request=" + kId.substr(1) + "&name=a.wav",
                   {},
                   {},
                   {},
                   400,
                   "保存先の指定が無効です"},
        TargetCase{
            "RequestId33", "request=" + kId + "0&name=a.wav", {}, {}, {}, 400, "保存先の指定が無効です"},
        TargetCase{"RequestIdNotHex",
                   "request=" + kId.substr(1) + "g&name=a.wav",
                   {},
                   {},
                   {},
                   400,
                   "保存先の指定が無効です"},
        TargetCase{"Mp3Name", q + "a.MP3", {}, {}, {}, 400, "MP3 is import only / MP3は読み込みのみ対応"},
        TargetCase{"UnsupportedExtension", q + "a.txt", {}, {}, {}, 400, "保存ファイル名を確認してください"},
        TargetCase{"NoExtension", q + "song", {}, {}, {}, 400, "保存ファイル名を確認してください"},
        TargetCase{"ReportNameWithoutPurpose",
                   q + "loop-info.csv",
                   {},
                   {},
                   {},
                   400,
                   "保存ファイル名を確認してください"},
        TargetCase{"ReportWithPurpose",
                   q + "loop-info.csv&purpose=loop-report",
                   {},
                   {},
                   chose("DIR/loop-info.csv"),
                   200,
                   "loop-info.csv"},
        TargetCase{"Colon", q + "a%3Ab.wav", {}, {}, {}, 400, "保存ファイル名を確認してください"},
        TargetCase{"Nul", q + "a%00b.wav", {}, {}, {}, 400, "保存ファイル名を確認してください"},
        TargetCase{"FolderPartsAreDropped",
                   q + "..%2F..%2Fsong.wav",
                   {},
                   {},
                   chose("DIR/song.wav"),
                   200,
                   "song.wav"},
        TargetCase{"BackslashFolderPartsAreDropped",
                   q + "sub%5Csong.wav",
                   {},
                   {},
                   chose("DIR/song.wav"),
                   200,
                   "song.wav"},
        TargetCase{"Cancelled",
                   q + "a.wav",
                   {},
                   {},
                   std::pair<std::string, service::Status>{"", errCancelled()},
                   204,
                   ""},
        TargetCase{"DialogFailed",
                   q + "a.wav",
                   {},
                   {},
                   std::pair<std::string, service::Status>{"", Failure{"common dialog 0x3002"}},
                   500,
                   "保存先を選択できませんでした"},
        TargetCase{"ExtensionAdded", q + "a.wav", {}, {}, chose("DIR/mine"), 200, "mine.wav"},
        TargetCase{"ExtensionAddedButTaken",
                   q + "a.wav",
                   {},
                   [](TempDir& d) { spit(d / "mine.wav", "x"); },
                   chose("DIR/mine"),
                   412,
                   "拡張子を付けて保存先を指定し直してください"},
        TargetCase{
            "OtherExtension", q + "a.wav", {}, {}, chose("DIR/a.ogg"), 400, "形式と拡張子を揃えてください"},
        TargetCase{"CapitalExtension", q + "a.wav", {}, {}, chose("DIR/A.WAV"), 200, "A.WAV"},
        TargetCase{"NoReplaceAndExists",
                   q + "a.wav&noReplace=1",
                   {},
                   [](TempDir& d) { spit(d / "a.wav", "x"); },
                   chose("DIR/a.wav"),
                   412,
                   kExists,
                   false},
        TargetCase{"NoReplaceAndALinkIsThere",
                   q + "a.wav&noReplace=1",
                   {},
                   [](TempDir& d) { fs::create_symlink(d / "nowhere", d / "a.wav"); },
                   chose("DIR/a.wav"),
                   412,
                   kExists,
                   false},
        TargetCase{"NoReplaceBelowAFileIsNothingThere",
                   q + "a.wav&noReplace=1",
                   {},
                   [](TempDir& d) { spit(d / "f.wav", "x"); },
                   chose("DIR/f.wav/a.wav"),
                   200,
                   "f.wav/a.wav",
                   false},
        TargetCase{"NoReplaceFree", q + "a.wav&noReplace=1", {}, {}, chose("DIR/a.wav"), 200, "a.wav", false},
        TargetCase{"ReplaceAllowedAndExists",
                   q + "a.wav",
                   {},
                   [](TempDir& d) { spit(d / "a.wav", "x"); },
                   chose("DIR/a.wav"),
                   200,
                   "a.wav",
                   true}),
    [](const auto& p) { return std::string(p.param.name); });

// The dialogs start where the user's files are: the open dialog in the folder of the files last
// added (chosen or dropped), a save beside the entry's own file, or where files were last added
// when the entry names no grant.
TEST(SaveTarget, DialogsStartBesideTheFiles) {
  TempDir dir;
  std::filesystem::create_directories(dir / "A");
  std::filesystem::create_directories(dir / "B");
  spit(dir / "A/a.wav", "x");
  spit(dir / "B/b.wav", "y");
  LiveService svc;
  // Scripts what the open dialog returns, then hands back the parsed list of granted files. With
  // no paths it adds nothing and serves only to record where the dialog started.
  auto open = [&](std::vector<std::string> paths) {
    svc.opens.push_back({std::move(paths), std::nullopt});
    return nlohmann::json::parse(svc.call("POST", "native-open").body);
  };
  // The dialog is cancelled each time, because only the folder it was offered matters. Every call
  // needs a new request id: a repeated one is answered without a dialog and lastFolder would still
  // hold the earlier value.
  auto saveFrom = [&](const std::string& request, const std::string& id) {
    svc.saves.push_back({{}, errCancelled()});
    std::string query = "request=" + request + "&name=out.wav" + (id.empty() ? "" : "&id=" + id);
    EXPECT_EQ(svc.call("POST", "native-save-target?" + query).status, 204);
    return svc.lastFolder;
  };
  auto listed = open({dir / "A/a.wav"});
  EXPECT_EQ(svc.lastFolder, "");  // nothing added yet: the dialog's own start
  const std::string a = listed[0]["id"];
  // Choosing nothing must not move the starting folder, so this call shows A and leaves A in
  // place.
  open({});
  EXPECT_EQ(svc.lastFolder, (dir / "A"));
  // A drop is accepted only as a message with the expected prefix, an id and the host's own key.
  // It is handed to the host directly with the dropped paths, and a non-empty result means it was
  // taken.
  const std::string drop =
      std::string(facts::dropPrefix) + "{\"id\":\"" + kId + "\",\"key\":\"" + svc.host().key + "\"}";
  ASSERT_NE(svc.host().dropMessage(drop, {dir / "B/b.wav"}), "");
  open({});
  EXPECT_EQ(svc.lastFolder, (dir / "B"));
  // The last files added came from B by now, so the answer A can come only from the grant named by
  // the id.
  EXPECT_EQ(saveFrom("11111111111111111111111111111111", a), (dir / "A"));
  EXPECT_EQ(saveFrom("22222222222222222222222222222222", ""), (dir / "B"));
  // Sixty-four f's have the shape of a grant id, but no such grant exists, so the folder of the
  // last added files is used as if no id had been sent.
  EXPECT_EQ(saveFrom("33333333333333333333333333333333", std::string(64, 'f')), (dir / "B"));
}

TEST(SaveTarget, SameRequestIdTwiceIsAnsweredAsCancelledWithoutADialog) {
  TempDir dir;
  LiveService svc;
  svc.saves.push_back(chose(dir / "a.wav"));
  EXPECT_EQ(svc.call("POST", "native-save-target?" + q + "a.wav").status, 200);
  // This second answer is never consumed. If the route showed a dialog again, the count, the
  // suggested name and the stored path below would all change to b.wav's.
  svc.saves.push_back(chose(dir / "b.wav"));
  Response again = svc.call("POST", "native-save-target?" + q + "b.wav");
  EXPECT_EQ(again.status, 204);
  EXPECT_EQ(svc.saveDialogs, 1);
  EXPECT_EQ(svc.lastSuggested, "a.wav");
  // The first intent survives the repeat untouched, so the page can still save with the ticket it
  // already holds.
  EXPECT_EQ(svc.host().saveIntents.at(kId)->path, dir / "a.wav");
}

TEST(SaveTarget, EightThousandOneHundredNinetyTwoRequestIdsPerRun) {
  TempDir dir;
  LiveService svc;
  {
    // The map is shared with the code that answers requests, so the test takes the host's lock to
    // change it.
    std::lock_guard lock(svc.host().mu);
    // Null entries are spent ids, and they count towards the limit like live ones. The loop stops
    // one short, leaving room for exactly one more id; keys such as k0 cannot collide with a
    // 32-digit hex id.
    for (size_t i = 0; svc.host().saveIntents.size() < service::kTicketLimit - 1; ++i) {
      svc.host().saveIntents.emplace("k" + std::to_string(i), nullptr);
    }
  }
  svc.saves.push_back(chose(dir / "a.wav"));
  EXPECT_EQ(svc.call("POST", "native-save-target?" + q + "a.wav").status, 200);
  Response full = svc.call("POST", "native-save-target?request=" + std::string(32, 'e') + "&name=a.wav");
  EXPECT_EQ(full.status, 429);
  EXPECT_EQ(full.body, "保存操作の上限に達しました。アプリを再起動してください\n");
  // The refused id was not entered, so the map cannot grow past the limit.
  EXPECT_EQ(svc.host().saveIntents.size(), service::kTicketLimit);
  // The limit stops new ids only. The ticket issued last must still be usable while the map is
  // full.
  EXPECT_EQ(svc.call("POST", "native-save?ticket=" + kId, std::string("RIFF")).status, 204);
}

// A ticket of a settled destination, for the native-save cases.
struct Saving {
  // Declared before the service, so it is destroyed after it and the folder is still there while
  // the service shuts down.
  TempDir dir;
  LiveService svc;
  // Goes through the real target route with a scripted choice, so the intent is made just as in
  // use. The request id doubles as the ticket and is returned. A failure is only an EXPECT,
  // because ASSERT needs a function that returns void.
  std::string ticket(const std::string& name, const std::string& extra = "") {
    svc.saves.push_back(chose(dir / name));
    std::string id = service::nonce().substr(0, 32);
    Response r = svc.call("POST", "native-save-target?request=" + id + "&name=" + name + extra);
    EXPECT_EQ(r.status, 200) << r.body;
    return id;
  }
};

struct SaveCase {
  const char* name;
  std::string file, extra;  // the chosen name and the further query of native-save-target
  // Runs after the ticket is issued and before the save, to let the world change in between: a
  // file appears, the path goes bad, the grants fill up.
  std::function<void(Saving&, const std::string& ticket)> between;
  std::string body;
  int status;
  std::string message;  // for 200 the name answered
  // The complete contents of the folder, so a staged or backup file left behind fails the row too.
  Files after;
};

void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

class SaveTable : public ::testing::TestWithParam<SaveCase> {};

TEST_P(SaveTable, Answers) {
  const SaveCase& c = GetParam();
  // Installed before the ticket is issued, so the ticket's age is counted on the fake clock from
  // the start. Being declared first it is also destroyed last, after the service that reads it.
  FakeClock clock;
  Saving s;
  std::string ticket = s.ticket(c.file, c.extra);
  if (c.between) c.between(s, ticket);
  // A ticket 601 seconds old is refused and one 599 seconds old is accepted, which places the
  // lifetime between the two. The rows are picked by name, so renaming one here or in the table
  // alone silently drops its time step.
  if (c.name == std::string("Expired")) clock.advance(std::chrono::seconds(601));
  if (c.name == std::string("NotYetExpired")) clock.advance(std::chrono::seconds(599));
  Response r = s.svc.call("POST", "native-save?ticket=" + ticket, c.body);
  EXPECT_EQ(r.status, c.status) << r.body;
  // In this table 200 comes only with fresh=1 on an audio file. The body is then a file record,
  // and its id must lead to a live grant for the saved path.
  if (c.status == 200) {
    auto rec = nlohmann::json::parse(r.body);
    EXPECT_EQ(rec["name"], c.message);
    auto grant = s.svc.host().files.at(rec["id"].get<std::string>());
    EXPECT_EQ(grant->path, s.dir / c.file);
  } else {
    // The service ends its messages with a newline, which the rows leave out; an empty message
    // means a body of no bytes at all.
    EXPECT_EQ(r.body, c.message.empty() ? "" : c.message + "\n");
  }
  EXPECT_EQ(listing(s.dir.path()), c.after);
  // Holds for failures as well: an expired ticket or a broken body spends it just as a finished
  // save does.
  EXPECT_EQ(s.svc.host().saveIntents.at(ticket), nullptr) << "a ticket is used once";
  EXPECT_FALSE(s.svc.host().busy);
}

// The two report rows sit on either side of the limit: kReportLimit bytes are saved, one more
// leaves no file. A report answers 204 even with fresh=1, as it gets no grant. In
// WrittenButGrantsFull the file is complete before the grant is tried, so a.wav stays although the
// answer is 500.
INSTANTIATE_TEST_SUITE_P(
    Route, SaveTable,
    ::testing::Values(
        SaveCase{"NewFile", "a.wav", "&noReplace=1", {}, "RIFF", 204, "", {{"a.wav", "RIFF"}}},
        SaveCase{"NotYetExpired", "a.wav", "&noReplace=1", {}, "RIFF", 204, "", {{"a.wav", "RIFF"}}},
        SaveCase{"Fresh", "a.wav", "&noReplace=1&fresh=1", {}, "RIFF", 200, "a.wav", {{"a.wav", "RIFF"}}},
        SaveCase{"ReplaceExistingLeavesNoBackup",
                 "a.wav",
                 "",
                 [](Saving& s, const std::string&) { spit(s.dir / "a.wav", "old"); },
                 "RIFF",
                 204,
                 "",
                 {{"a.wav", "RIFF"}}},
        // An empty file is backed up as an empty file, then replaced.
        SaveCase{"ReplaceExistingEmptyFile",
                 "a.wav",
                 "",
                 [](Saving& s, const std::string&) { spit(s.dir / "a.wav", ""); },
                 "RIFF",
                 204,
                 "",
                 {{"a.wav", "RIFF"}}},
        SaveCase{"Expired",
                 "a.wav",
                 "&noReplace=1",
                 {},
                 "RIFF",
                 410,
                 "保存先の指定が無効です。保存操作をやり直してください",
                 {}},
        SaveCase{"AppearedMeanwhile",
                 "a.wav",
                 "&noReplace=1",
                 [](Saving& s, const std::string&) { spit(s.dir / "a.wav", "theirs"); },
                 "RIFF",
                 412,
                 kExists,
                 {{"a.wav", "theirs"}}},
        SaveCase{"DestinationCannotBeExamined",
                 "a.wav",
                 "&noReplace=1",
                 [](Saving& s, const std::string& ticket) {
                   // Points the settled path below a regular file. The target route takes such a
                   // place for free, but the save must not: it answers 500 and leaves f.wav alone.
                   // The intent is changed under the host's lock because requests use the same
                   // map.
                   std::lock_guard lock(s.svc.host().mu);
                   spit(s.dir / "f.wav", "x");
                   s.svc.host().saveIntents.at(ticket)->path = s.dir / "f.wav/a.wav";
                 },
                 "RIFF",
                 500,
                 "保存先を確認してください",
                 {{"f.wav", "x"}}},
        SaveCase{"EmptyBody",
                 "a.wav",
                 "&noReplace=1",
                 {},
                 "",
                 500,
                 "一時ファイルに保存できませんでした。元のファイルには書き込んでいません",
                 {}},
        SaveCase{"ReportOverItsLimit",
                 "loop-info.csv",
                 "&purpose=loop-report&noReplace=1",
                 {},
                 std::string(service::kReportLimit + 1, 'c'),
                 500,
                 "一時ファイルに保存できませんでした。元のファイルには書き込んでいません",
                 {}},
        SaveCase{"ReportAtItsLimitIsNeverGranted",
                 "loop-info.csv",
                 "&purpose=loop-report&fresh=1",
                 {},
                 std::string(service::kReportLimit, 'c'),
                 204,
                 "",
                 {{"loop-info.csv", std::string(service::kReportLimit, 'c')}}},
        SaveCase{"WrittenButGrantsFull",
                 "a.wav",
                 "&noReplace=1&fresh=1",
                 [](Saving& s, const std::string&) {
                   std::lock_guard lock(s.svc.host().mu);
                   // Tests the size instead of counting rounds, so the map ends exactly full
                   // whatever it held before.
                   while (s.svc.host().files.size() < service::kGrantLimit) {
                     s.svc.host().files.emplace(service::nonce(), std::make_shared<service::Grant>());
                   }
                 },
                 "RIFF",
                 500,
                 "書き出しましたがファイルを再登録できません",
                 {{"a.wav", "RIFF"}}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Save, TicketNeverIssuedOrUsedTwiceIsRefused) {
  Saving s;
  // An empty ticket and a well-formed one that was never issued get the same 410 as a used one, so
  // the answer does not tell which it was.
  for (const std::string& t : {std::string(), std::string(32, 'a')}) {
    Response r = s.svc.call("POST", "native-save?ticket=" + t, std::string("RIFF"));
    EXPECT_EQ(r.status, 410);
    EXPECT_EQ(r.body, "保存先の指定が無効です。保存操作をやり直してください\n");
  }
  EXPECT_TRUE(s.svc.host().saveIntents.empty()) << "an unknown ticket enters nothing";
  std::string ticket = s.ticket("a.wav");
  EXPECT_EQ(s.svc.call("POST", "native-save?ticket=" + ticket, std::string("one")).status, 204);
  // The second body differs from the first, so the listing below would show "two" if the spent
  // ticket had still written anything.
  Response twice = s.svc.call("POST", "native-save?ticket=" + ticket, std::string("two"));
  EXPECT_EQ(twice.status, 410);
  EXPECT_EQ(listing(s.dir.path()), (Files{{"a.wav", "one"}}));
}

TEST(Save, FolderGoneMeanwhileFailsAndLeavesNothing) {
  Saving s;
  fs::create_directory(s.dir.path() / "sub");
  s.svc.saves.push_back(chose(s.dir / "sub/a.wav"));
  Response t = s.svc.call("POST", "native-save-target?request=" + kId + "&name=a.wav");
  ASSERT_EQ(t.status, 200);
  // The ticket stays valid although its folder is gone. The failure therefore shows up only when
  // the content is to be staged beside the destination.
  fs::remove(s.dir.path() / "sub");
  Response r = s.svc.call("POST", "native-save?ticket=" + kId, std::string("RIFF"));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "一時ファイルに保存できませんでした。元のファイルには書き込んでいません\n");
  // The missing folder must not be created again for the save.
  EXPECT_TRUE(listing(s.dir.path()).empty());
}

// One save at a time: while one save streams its body, both save-as routes answer 423 at once.
TEST(Save, SecondSaveWhileOneRunsIsRefusedAtOnce) {
  Saving s;
  std::string first = s.ticket("a.wav");
  std::string second = s.ticket("b.wav");
  // Eight bytes are announced but only four sent below, which holds this save in the middle of its
  // body for as long as the test needs.
  auto running = s.svc.start("POST", "native-save?ticket=" + first, 8);
  ASSERT_TRUE(running->send("RIFF"));
  while (!s.svc.host().busy) std::this_thread::yield();
  s.svc.saves.push_back(chose(s.dir / "c.wav"));
  for (auto [route, body] : {std::pair{"native-save-target?request=" + std::string(32, 'c') + "&name=c.wav",
                                       std::optional<std::string>()},
                             std::pair{"native-save?ticket=" + second, std::optional<std::string>("RIFF")}}) {
    // The first save gets its remaining bytes only after this loop, so a route that waited for it
    // instead of refusing would never return here.
    Response r = s.svc.call("POST", route, body);
    EXPECT_EQ(r.status, 423) << route;
    EXPECT_EQ(r.body, "保存処理中です\n");
  }
  ASSERT_TRUE(running->send("DATA"));
  EXPECT_EQ(running->finish().status, 204);
  // The refused save did not spend its ticket: it was never looked at.
  EXPECT_EQ(s.svc.call("POST", "native-save?ticket=" + second, std::string("RIFF")).status, 204);
  // There is no c.wav, and a.wav holds both halves: the refused requests neither wrote anything
  // nor disturbed the running save.
  EXPECT_EQ(listing(s.dir.path()), (Files{{"a.wav", "RIFFDATA"}, {"b.wav", "RIFF"}}));
}

}  // namespace
}  // namespace sorvinta::testing
