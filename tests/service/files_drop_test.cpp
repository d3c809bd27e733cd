// The host side of a file drop: which messages get a reply, and which dropped paths get grants.
#include "service/files/fs.h"
#include "service/files/grants.h"
#include "support/files_fixture.h"

namespace sorvinta::testing {
namespace {

using Json = nlohmann::json;

// Calls Host::dropMessage directly, with no socket in between, and checks the JSON text it returns
// together with the grants it leaves in host->files. The Drop fixture gives each test a folder, a
// host and a well-formed message carrying that host's key. Two tables build on it: one alters the
// message and expects an empty string, the other drops one varying path beside a good one. The
// remaining tests pin the reply's form, how message fields are matched, the limits on paths and
// grants, and the reuse of a grant.
const std::string kId = "0123456789abcdef0123456789abcdef";

struct Drop : ::testing::Test {
  TempDir dir;
  // Has to stay below dir: members are initialised in declaration order, and the settings path is
  // built from dir.
  std::unique_ptr<service::Host> host = service::newHost("127.0.0.1:1", dir / "settings.json", "", "");
  std::string message(const std::string& id, const std::string& key) {
    // The JSON library keeps object members sorted by name and dump() adds no spaces, so id comes
    // before key and the text ends in the closing brace that the padding tests insert before.
    return "TONVALE_DROP_V1:" + Json{{"id", id}, {"key", key}}.dump();
  }
  std::string good() { return message(kId, host->key); }
  std::string file(const std::string& name, std::string_view bytes = "RIFF") {
    spit(dir / name, bytes);
    return dir / name;
  }
};

// The text is a function because the table is built before any fixture exists, and the key is
// known only once the test's host has been made.
struct SilentCase {
  const char* name;
  // The message text, from the host's key.
  std::function<std::string(const std::string& key)> text;
};

// GoogleTest finds this by name when it prints a parameter; without it a failing case would be
// shown as raw bytes.
void PrintTo(const SilentCase& c, std::ostream* os) { *os << c.name; }

class DropSilent : public Drop, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(DropSilent, NoReply) {
  std::string path = file("a.wav");
  // The path is a good audio file, so only the message can be the reason for silence.
  EXPECT_EQ(host->dropMessage(GetParam().text(host->key), {path}), "");
  EXPECT_TRUE(host->files.empty());
}

// Joins the JSON by hand so that an id or key of the wrong length or alphabet goes in as it is.
// Nothing is escaped, so callers must pass no quotes or backslashes.
std::string withKey(const std::string& id, const std::string& key) {
  return "TONVALE_DROP_V1:{\"id\":\"" + id + "\",\"key\":\"" + key + "\"}";
}

// substr(16) removes exactly TONVALE_DROP_V1:, which is 16 characters long, so the two prefix
// cases still carry intact JSON with the right key. Case names become part of the test names and
// must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Message, DropSilent,
    ::testing::Values(
        SilentCase{"NoPrefix", [](const std::string& k) { return withKey(kId, k).substr(16); }},
        SilentCase{"OtherPrefix",
                   [](const std::string& k) { return "TONVALE_DROP_V2:" + withKey(kId, k).substr(16); }},
        SilentCase{"LongerThan280Bytes",
                   [](const std::string& k) {
                     std::string m = withKey(kId, k);
                     // Spaces before the closing brace keep the JSON valid, so length is the only
                     // thing wrong. A message of 120 bytes would gain 161 spaces and reach 281,
                     // one past the limit.
                     m.insert(m.size() - 1, std::string(281 - m.size(), ' '));
                     return m;
                   }},
        SilentCase{"NotJson", [](const std::string& k) { return "TONVALE_DROP_V1:{id:" + k; }},
        SilentCase{"NotAnObject", [](const std::string&) { return std::string("TONVALE_DROP_V1:[1]"); }},
        SilentCase{"WrongKey",
                   [](const std::string& k) {
                     std::string wrong = k;
                     // Choosing between a and b guarantees a changed character whatever the key
                     // holds, while its length stays right. The key must have more than 40
                     // characters.
                     wrong[40] = wrong[40] == 'a' ? 'b' : 'a';
                     return withKey(kId, wrong);
                   }},
        SilentCase{"KeyTooShort", [](const std::string& k) { return withKey(kId, k.substr(1)); }},
        SilentCase{"NoKey", [](const std::string&) { return "TONVALE_DROP_V1:{\"id\":\"" + kId + "\"}"; }},
        SilentCase{"KeyNotText",
                   [](const std::string&) { return "TONVALE_DROP_V1:{\"id\":\"" + kId + "\",\"key\":7}"; }},
        SilentCase{"Id31", [](const std::string& k) { return withKey(kId.substr(1), k); }},
        SilentCase{"Id33", [](const std::string& k) { return withKey(kId + "0", k); }},
        SilentCase{"IdNotHex", [](const std::string& k) { return withKey(kId.substr(1) + "z", k); }}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Drop, ReplyHasKindIdAndOneGrantPerPathInOrder) {
  std::string a = file("a.wav"), b = file("b.FLAC");
  std::string text = host->dropMessage(good(), {a, b});
  auto reply = Json::parse(text);
  // rfind with position 0 tests for a prefix. The raw text is compared because parsing would lose
  // the order of the members.
  EXPECT_EQ(text.rfind("{\"kind\":\"tonvale-drop-result\",\"id\":\"" + kId + "\",\"files\":[", 0), 0u)
      << text;
  ASSERT_EQ(reply["files"].size(), 2u);
  EXPECT_EQ(reply["files"][0]["name"], "a.wav");
  EXPECT_EQ(reply["files"][1]["name"], "b.FLAC");
  EXPECT_EQ(host->files.at(reply["files"][1]["id"])->path, b);
}

TEST_F(Drop, MemberNamesMatchWithoutLetterCase) {
  std::string m = "TONVALE_DROP_V1:{\"Id\":\"" + kId + "\",\"KEY\":\"" + host->key + "\"}";
  auto reply = Json::parse(host->dropMessage(m, {file("a.wav")}));
  EXPECT_EQ(reply["id"], kId);
  EXPECT_TRUE(reply["files"][0].is_object());
}

TEST_F(Drop, OfMembersNamingOneFieldTheLastWins) {
  const std::string other = "ffffffffffffffffffffffffffffffff";
  // Both orders are tried, so a preference for one spelling would show. The losing id is itself
  // well formed: picking it would give a reply with the wrong id, not silence.
  for (auto [first, last] : {std::pair{"id", "ID"}, std::pair{"ID", "id"}}) {
    std::string m = std::string("TONVALE_DROP_V1:{\"") + first + "\":\"" + other + "\",\"" + last + "\":\"" +
                    kId + "\",\"key\":\"" + host->key + "\"}";
    EXPECT_EQ(Json::parse(host->dropMessage(m, {file("a.wav")}))["id"], kId) << m;
  }
}

TEST_F(Drop, MessageOfExactly280BytesIsAnswered) {
  std::string m = good();
  // The other side of the boundary tested by LongerThan280Bytes: the same padding, one byte
  // shorter.
  m.insert(m.size() - 1, std::string(280 - m.size(), ' '));
  ASSERT_EQ(m.size(), 280u);
  EXPECT_FALSE(host->dropMessage(m, {file("a.wav")}).empty());
}

TEST_F(Drop, UpperCaseHexIdIsCopied) {
  std::string id = "0123456789ABCDEF0123456789ABCDEF";
  auto reply = Json::parse(host->dropMessage(message(id, host->key), {file("a.wav")}));
  EXPECT_EQ(reply["id"], id);
}

TEST_F(Drop, NoPathsOrMoreThan64GiveNoArray) {
  std::vector<std::string> many;
  for (int i = 0; i < 65; ++i) many.push_back(file(std::to_string(i) + ".wav"));
  // Too many paths refuse the drop as a whole: with 65 good files none is granted, and files is
  // null, not an empty or shortened array.
  for (const auto& paths : {std::vector<std::string>{}, many}) {
    EXPECT_EQ(host->dropMessage(good(), paths),
              "{\"kind\":\"tonvale-drop-result\",\"id\":\"" + kId + "\",\"files\":null}");
  }
  EXPECT_TRUE(host->files.empty());
  many.pop_back();
  auto reply = Json::parse(host->dropMessage(good(), many));
  ASSERT_EQ(reply["files"].size(), 64u);
  for (auto& f : reply["files"]) EXPECT_TRUE(f.is_object());
}

struct PathCase {
  const char* name;
  // Makes what is dropped inside dir; returns the dropped path text.
  std::function<std::string(Drop&)> make;
  std::string grantedPath;  // "" for null; else the path of the grant, below dir
  // For a refused path, the name and the reason the reply gives beside the null; none for a
  // granted or an empty path.
  const char* refusedName = nullptr;
  const char* reason = nullptr;
};

constexpr const char* kMissing = "ファイルが見つからないか、サイズが上限を超えています";
// Covers things that are not plain local files: network paths, links and folders. A relative path
// gets kMissing instead.
constexpr const char* kNotOrdinary = "通常のファイルのみ選択できます";

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class DropPaths : public Drop, public ::testing::WithParamInterface<PathCase> {};

// Each refused path gives null for itself, with its name and reason beside it, and leaves the
// grant of a good neighbour alone.
TEST_P(DropPaths, NullForRefusedPathsGrantsForTheOthers) {
  const PathCase& c = GetParam();
  // Made before the case runs, because the SymbolicLink case points its link at this file.
  std::string good = file("good.wav");
  std::string dropped = c.make(*this);
  // The local variable good hides the fixture's method, hence this->.
  auto reply = Json::parse(host->dropMessage(this->good(), {good, dropped}));
  ASSERT_EQ(reply["files"].size(), 2u);
  EXPECT_TRUE(reply["files"][0].is_object());
  if (c.grantedPath.empty()) {
    EXPECT_TRUE(reply["files"][1].is_null()) << reply.dump();
    EXPECT_EQ(host->files.size(), 1u);
  } else {
    ASSERT_TRUE(reply["files"][1].is_object()) << reply.dump();
    EXPECT_EQ(host->files.at(reply["files"][1]["id"])->path, dir / c.grantedPath);
  }
  // refused runs parallel to files: the same length, with null at the index of each granted path.
  // An empty path is null in both.
  ASSERT_EQ(reply["refused"].size(), 2u) << reply.dump();
  EXPECT_TRUE(reply["refused"][0].is_null());
  if (c.reason) {
    EXPECT_EQ(reply["refused"][1], (Json{{"name", c.refusedName}, {"message", c.reason}}));
  } else {
    EXPECT_TRUE(reply["refused"][1].is_null()) << reply.dump();
  }
}

// The relative path names a file that does exist in dir, yet is reported as missing. The backslash
// path is reported under its whole text, since a backslash does not separate folders here, while
// //server/share/a.wav is cut to a.wav.
INSTANTIATE_TEST_SUITE_P(
    Path, DropPaths,
    ::testing::Values(
        PathCase{"Relative", [](Drop&) { return std::string("good.wav"); }, "", "good.wav", kMissing},
        PathCase{"NetworkPath", [](Drop&) { return std::string("//server/share/a.wav"); }, "", "a.wav",
                 kNotOrdinary},
        PathCase{"WindowsNetworkPath", [](Drop&) { return std::string("\\\\server\\share\\a.wav"); }, "",
                 "\\\\server\\share\\a.wav", kNotOrdinary},
        PathCase{"Empty", [](Drop&) { return std::string(); }, ""},
        PathCase{"SymbolicLink",
                 [](Drop& d) {
                   fs::create_symlink(d.dir / "good.wav", d.dir.path() / "link.wav");
                   return d.dir / "link.wav";
                 },
                 "", "link.wav", kNotOrdinary},
        PathCase{"Folder",
                 [](Drop& d) {
                   fs::create_directory(d.dir.path() / "f.wav");
                   return d.dir / "f.wav";
                 },
                 "", "f.wav", kNotOrdinary},
        PathCase{"Missing", [](Drop& d) { return d.dir / "gone.wav"; }, "", "gone.wav", kMissing},
        PathCase{"UnsupportedExtension", [](Drop& d) { return d.file("notes.txt"); }, "", "notes.txt",
                 "対応していないファイル形式です"},
        PathCase{"LargerThanTheLimit",
                 [](Drop& d) {
                   std::string p = d.file("big.wav");
                   fs::resize_file(p, service::kFileLimit + 1);
                   return p;
                 },
                 "", "big.wav", kMissing},
        PathCase{"ExactlyTheLimit",
                 [](Drop& d) {
                   std::string p = d.file("big.wav");
                   fs::resize_file(p, service::kFileLimit);
                   return p;
                 },
                 "big.wav"},
        PathCase{"CleanedLexically",
                 [](Drop& d) {
                   d.file("b.wav");
                   fs::create_directory(d.dir.path() / "sub");
                   // The doubled slash collapses, the dot drops out and sub/.. cancels, which
                   // leaves b.wav directly in dir.
                   return d.dir.path().string() + "//sub/./../b.wav";
                 },
                 "b.wav"},
        PathCase{"FinalDotCleanedAway",
                 [](Drop& d) {
                   d.file("b.wav");
                   // The system itself rejects a regular file followed by /. as not a folder, so
                   // this is granted only if the path is cleaned before the file is looked up.
                   return d.dir.path().string() + "/b.wav/.";
                 },
                 "b.wav"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Drop, SameFileInTwoDropsKeepsItsGrant) {
  std::string a = file("a.wav");
  auto first = Json::parse(host->dropMessage(good(), {a}));
  // A different message id shows that the grant follows the path and not the message.
  auto second = Json::parse(host->dropMessage(message("ffffffffffffffffffffffffffffffff", host->key), {a}));
  EXPECT_EQ(first["files"][0]["id"], second["files"][0]["id"]);
  EXPECT_EQ(host->files.size(), 1u);
}

TEST_F(Drop, GrantLimitGivesNullForNewFiles) {
  std::string a = file("a.wav");
  std::string kept = Json::parse(host->dropMessage(good(), {a}))["files"][0]["id"];
  // Fills the table with blank grants under random ids, which needs no files on disk. Looping on
  // the size counts the grant of a.wav already there.
  while (host->files.size() < service::kGrantLimit) {
    host->files.emplace(service::nonce(), std::make_shared<service::Grant>());
  }
  // The new file comes first, so its refusal must not stop the known path after it from getting
  // its old id.
  auto reply = Json::parse(host->dropMessage(good(), {file("new.wav"), a}));
  EXPECT_TRUE(reply["files"][0].is_null());
  EXPECT_EQ(reply["refused"][0]["message"], "ファイル数が上限に達しました。アプリを再起動してください");
  EXPECT_EQ(reply["files"][1]["id"], kept);
}

}  // namespace
}  // namespace sorvinta::testing
