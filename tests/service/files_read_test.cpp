// Grants and reading: native-open and native-read through a real loopback socket.
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <set>

#include "service/files/fs.h"
#include "service/files/grants.h"
#include "support/files_fixture.h"

namespace sorvinta::testing {
namespace {

using service::errCancelled;
using service::Failure;
using Json = nlohmann::json;

// Checks the answers of native-open and native-read together with the grants the host keeps.
// Opening runs from a scripted dialog answer in svc.opens, which must be queued before the call,
// to ids in host().files; reading runs from such an id to the file's bytes and records the read
// flag and digest in the grant. Two tables hold the fixed answers, and the Grants tests cover the
// identity of ids, concurrent requests and the limit. The last tests use files large enough that a
// change or an overwrite can be started while the answer is still streaming.
struct OpenCase {
  const char* name;
  // Makes the files in dir and returns what the dialog answers.
  std::function<std::pair<std::vector<std::string>, service::Status>(TempDir&)> dialog;
  int status;
  std::string body;                // exact body, or "" to check names instead
  std::vector<std::string> names;  // the names of the granted list, in order
  // Counted after refused answers too, since files granted before the refusal keep their grants.
  size_t grantsAfter;
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class NativeOpenTable : public ::testing::TestWithParam<OpenCase> {};

TEST_P(NativeOpenTable, AnswersAndGrants) {
  const OpenCase& c = GetParam();
  TempDir dir;
  LiveService svc;
  svc.opens.push_back(c.dialog(dir));
  Response r = svc.call("POST", "native-open");
  EXPECT_EQ(r.status, c.status) << r.body;
  if (!c.body.empty()) {
    EXPECT_EQ(r.body, c.body);
  }
  // Only a successful case with no exact body is parsed, because the ids in it are random and
  // cannot be written in the table.
  if (c.status == 200 && c.body.empty()) {
    auto list = Json::parse(r.body);
    std::vector<std::string> names;
    std::set<std::string> ids;
    for (auto& f : list) {
      names.push_back(f["name"]);
      ids.insert(f["id"].get<std::string>());
      EXPECT_EQ(f["id"].get<std::string>().size(), 64u);
    }
    EXPECT_EQ(names, c.names);
    // The set drops duplicates, so equal sizes mean that each file got an id of its own.
    EXPECT_EQ(ids.size(), c.names.size());
  }
  EXPECT_EQ(svc.host().files.size(), c.grantsAfter);
}

// Writes a file and returns its path in the form a dialog answer holds. The default bytes are no
// complete audio file; granting goes through without one.
std::string make(TempDir& d, const std::string& name, std::string_view bytes = "RIFF") {
  spit(d / name, bytes);
  return d / name;
}

// Cancelling is a success with an empty list, while another dialog failure gives 500 and keeps its
// detail out of the body. In UnsupportedExtensionAfterAGoodOne a.wav is granted, b.wavx ends the
// run and c.wav is not reached, so the answer is 400 with one grant left behind.
INSTANTIATE_TEST_SUITE_P(
    Route, NativeOpenTable,
    ::testing::Values(
        OpenCase{"Cancelled",
                 [](TempDir&) {
                   return std::pair<std::vector<std::string>, service::Status>{{}, errCancelled()};
                 },
                 200,
                 "[]\n",
                 {},
                 0},
        OpenCase{"DialogFailed",
                 [](TempDir&) {
                   return std::pair<std::vector<std::string>, service::Status>{
                       {}, Failure{"common dialog 0x3003"}};
                 },
                 500,
                 "ファイルを選択できませんでした\n",
                 {},
                 0},
        OpenCase{"ThreeFilesInDialogOrder",
                 [](TempDir& d) {
                   return std::pair<std::vector<std::string>, service::Status>{
                       {make(d, "b.wav"), make(d, "a.FLAC"), make(d, "c.ogg")}, std::nullopt};
                 },
                 200,
                 "",
                 {"b.wav", "a.FLAC", "c.ogg"},
                 3},
        OpenCase{"BackslashIsPartOfTheName",
                 [](TempDir& d) {
                   // The name holds a single backslash, an ordinary character in a Linux file
                   // name. It has to come back whole, not cut down to y.wav.
                   return std::pair<std::vector<std::string>, service::Status>{{make(d, "x\\y.wav")},
                                                                               std::nullopt};
                 },
                 200,
                 "",
                 {"x\\y.wav"},
                 1},
        OpenCase{"UnsupportedExtensionAfterAGoodOne",
                 [](TempDir& d) {
                   return std::pair<std::vector<std::string>, service::Status>{
                       {make(d, "a.wav"), make(d, "b.wavx"), make(d, "c.wav")}, std::nullopt};
                 },
                 400,
                 "対応音声ファイルのみ選択してください\n",
                 {},
                 1},
        OpenCase{
            "SymbolicLinkToAnAudioFile",
            [](TempDir& d) {
              std::string target = make(d, "real.wav");
              // The target is a supported file, so the link itself is the reason for the refusal,
              // and the target gets no grant either.
              fs::create_symlink(target, d.path() / "link.wav");
              return std::pair<std::vector<std::string>, service::Status>{{d / "link.wav"}, std::nullopt};
            },
            400,
            "対応音声ファイルのみ選択してください\n",
            {},
            0},
        OpenCase{"FolderNamedLikeAFile",
                 [](TempDir& d) {
                   fs::create_directory(d.path() / "dir.wav");
                   return std::pair<std::vector<std::string>, service::Status>{{d / "dir.wav"}, std::nullopt};
                 },
                 400,
                 "対応音声ファイルのみ選択してください\n",
                 {},
                 0},
        OpenCase{
            "MissingFile",
            [](TempDir& d) {
              return std::pair<std::vector<std::string>, service::Status>{{d / "gone.wav"}, std::nullopt};
            },
            400,
            "対応音声ファイルのみ選択してください\n",
            {},
            0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Grants, SamePathKeepsItsIdAndLetterCaseMakesAnother) {
  TempDir dir;
  LiveService svc;
  // Two separate files on a case-sensitive file system; ignoring letter case would give one of
  // them the other's id.
  std::string a = make(dir, "a.wav"), upper = make(dir, "A.wav");
  std::string id = svc.grant(a);
  ASSERT_EQ(id.size(), 64u);
  EXPECT_EQ(svc.grant(a), id);
  std::string other = svc.grant(upper);
  EXPECT_EQ(other.size(), 64u);
  EXPECT_NE(other, id);
  EXPECT_EQ(svc.host().files.size(), 2u);
}

TEST(Grants, ConcurrentGrantsOfOnePathAreOneGrant) {
  TempDir dir;
  std::string path = make(dir, "same.wav");
  // Outlives all the rounds: the first one races to create the grant, the later ones race to find
  // it, and the final count covers all 160 calls.
  auto host = service::newHost("127.0.0.1:1", dir / "s.json", "", "");
  for (int round = 0; round < 20; ++round) {
    std::vector<std::future<std::string>> ids;
    for (int i = 0; i < 8; ++i) {
      // The explicit launch policy matters: with the default one the calls may be deferred until
      // get() and then run one after another, with no race at all.
      ids.push_back(std::async(std::launch::async, [&] { return service::granted(*host, path).id; }));
    }
    std::set<std::string> distinct;
    for (auto& f : ids) distinct.insert(f.get());
    EXPECT_EQ(distinct.size(), 1u);
  }
  EXPECT_EQ(host->files.size(), 1u);
}

TEST(Grants, LimitRefusesNewPathsWhileOldOnesKeepTheirIds) {
  TempDir dir;
  LiveService svc;
  std::string first = make(dir, "0.wav");
  std::string firstId = svc.grant(first);
  ASSERT_FALSE(firstId.empty());
  // Starts at 1 because the first file already holds one place, so the loop ends with the table
  // exactly full.
  for (size_t i = 1; i < service::kGrantLimit; ++i) {
    auto g = service::granted(svc.host(), make(dir, std::to_string(i) + ".wav"));
    ASSERT_FALSE(g.err) << i;
  }
  std::string oneMore = make(dir, "more.wav");
  EXPECT_EQ(service::granted(svc.host(), oneMore).err->message,
            "ファイル数が上限に達しました。アプリを再起動してください");
  // The page is given native-open's general message, not the specific one that granted() returned
  // just above.
  svc.opens.push_back({{oneMore}, std::nullopt});
  Response refused = svc.call("POST", "native-open");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "対応音声ファイルのみ選択してください\n");
  // A full table still finds known paths; only adding is refused.
  EXPECT_EQ(svc.grant(first), firstId);
  EXPECT_EQ(svc.call("GET", "native-read?id=" + firstId).status, 200);
  EXPECT_EQ(svc.host().files.size(), service::kGrantLimit);
}

struct ReadCase {
  const char* name;
  // Changes the granted file dir/"f.wav" before the read; returns the id to ask for.
  std::function<std::string(TempDir&, const std::string& id)> before;
  int status;
  std::string body;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class NativeReadTable : public ::testing::TestWithParam<ReadCase> {};

// The grant is looked up by the id that was issued, not by the one asked for. In the cases with a
// foreign or empty id this shows that the request left the real grant unread.
TEST_P(NativeReadTable, Answers) {
  const ReadCase& c = GetParam();
  TempDir dir;
  LiveService svc;
  std::string id = svc.grant(make(dir, "f.wav", "content"));
  ASSERT_FALSE(id.empty());
  std::string ask = c.before(dir, id);
  Response r = svc.call("GET", "native-read?id=" + ask);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.body, c.body);
  if (c.status == 200) {
    EXPECT_EQ(r.header("content-type"), "application/octet-stream");
    EXPECT_EQ(r.header("content-length"), std::to_string(c.body.size()));
  }
  auto grant = svc.host().files.at(id);
  // Only a successful answer marks the grant as read.
  EXPECT_EQ(grant->read, c.status == 200);
  if (c.status == 200) {
    service::Sha256 sha;
    sha.update(c.body.data(), c.body.size());
    EXPECT_EQ(grant->sum, sha.finish());
  }
}

// An id without a grant gives 404. A granted file that is no longer fit to send gives 400, with
// one message for deleted, replaced and oversized files alike.
INSTANTIATE_TEST_SUITE_P(
    Route, NativeReadTable,
    ::testing::Values(ReadCase{"Whole", [](TempDir&, const std::string& id) { return id; }, 200, "content"},
                      ReadCase{"NeverGranted",
                               [](TempDir&, const std::string&) { return std::string(64, 'a'); }, 404,
                               "ファイルを選び直してください\n"},
                      ReadCase{"NoId", [](TempDir&, const std::string&) { return std::string(); }, 404,
                               "ファイルを選び直してください\n"},
                      ReadCase{"FileDeleted",
                               [](TempDir& d, const std::string& id) {
                                 fs::remove(d / "f.wav");
                                 return id;
                               },
                               400, "ファイルが見つからないか、サイズが上限を超えています\n"},
                      ReadCase{"ReplacedByALink",
                               [](TempDir& d, const std::string& id) {
                                 spit(d / "other.wav", "other");
                                 fs::remove(d / "f.wav");
                                 // The link leads to an ordinary readable file of other content,
                                 // so following it would answer 200 with the wrong bytes.
                                 fs::create_symlink(d / "other.wav", d / "f.wav");
                                 return id;
                               },
                               400, "ファイルが見つからないか、サイズが上限を超えています\n"},
                      ReadCase{"OneByteOverTheLimit",
                               [](TempDir& d, const std::string& id) {
                                 fs::resize_file(d / "f.wav",
                                                 service::kFileLimit + 1);  // sparse: no disk used
                                 return id;
                               },
                               400, "ファイルが見つからないか、サイズが上限を超えています\n"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(NativeRead, FileOfExactlyTheLimitIsSentWhole) {
  TempDir dir;
  LiveService svc;
  std::string path = make(dir, "big.wav", "head");
  // Extends the four bytes to the limit with zeros. This is the largest size accepted;
  // OneByteOverTheLimit covers the next one.
  fs::resize_file(path, service::kFileLimit);
  std::string id = svc.grant(path);
  Response r = svc.call("GET", "native-read?id=" + id);
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(r.complete);
  ASSERT_EQ(r.body.size(), service::kFileLimit);
  EXPECT_EQ(r.body.substr(0, 4), "head");
  EXPECT_TRUE(svc.host().files.at(id)->read);
}

// The size looked up before the copy is what is sent: growing or shrinking files never make the
// page take a different length for the file, and the recorded digest covers exactly what was sent.
TEST(NativeRead, FileChangingSizeDuringTheCopy) {
  for (bool grow : {true, false}) {
    TempDir dir;
    LiveService svc;
    // 64 MiB is meant to be far more than the socket buffers hold, so the server is still copying
    // when the file changes.
    const uint64_t size = 64 << 20;
    std::string old(size, '\0');
    for (uint64_t i = 0; i < size; ++i) old[i] = patternByte(i, 5);
    std::string path = make(dir, "f.wav", old);
    std::string id = svc.grant(path);
    auto reading = svc.start("GET", "native-read?id=" + id, std::nullopt);
    reading->awaitBytes(1);  // the size is settled once the answer has begun
    if (grow) {
      // The temporary stream is closed at the end of the statement, so the added 1 MiB is in the
      // file before the rest of the answer is read.
      std::ofstream(path, std::ios::app) << std::string(1 << 20, 'g');
    } else {
      // Leaves 32 MiB of the 64 MiB already announced in content-length, so the answer cannot be
      // completed.
      fs::resize_file(path, size / 2);
    }
    Response r = reading->finish();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-length"), std::to_string(size));
    auto grant = svc.host().files.at(id);
    if (grow) {
      EXPECT_TRUE(r.complete);
      // Compared inside EXPECT_TRUE so that a failure does not print two strings of 64 MiB.
      EXPECT_TRUE(r.body == old);
      service::Sha256 sha;
      sha.update(old.data(), old.size());
      EXPECT_TRUE(grant->read);
      EXPECT_EQ(grant->sum, sha.finish());
    } else {
      EXPECT_FALSE(r.complete) << "a shrunken file must cut the answer short";
      EXPECT_FALSE(grant->read);
      // An answer cut short leaves the digest at its initial value, so no sum of a partial read is
      // kept.
      EXPECT_EQ(grant->sum, service::Digest{});
    }
  }
}

// A read holds the grant while it streams: an overwrite of the same file waits for it, so the
// page never receives a mix of old and new bytes.
TEST(NativeRead, ReadAndOverwriteOfOneGrantNeverInterleave) {
  TempDir dir;
  LiveService svc;
  const uint64_t size = 64 << 20;
  std::string old(size, '\0');
  for (uint64_t i = 0; i < size; ++i) old[i] = patternByte(i, 1);
  std::string path = make(dir, "f.wav", old);
  std::string id = svc.grantRead(path);
  // The reader takes nothing yet: the server blocks once the socket buffers are full.
  auto reading = svc.start("GET", "native-read?id=" + id, std::nullopt);
  // Gives the server time to start the read and take hold of the grant. If the overwrite got there
  // first, the timeout expected below would not be a fair test.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Runs on its own thread because post returns only with the answer, and this thread must stay
  // free to drain the read.
  auto writing = std::async(std::launch::async,
                            [&] { return svc.post("native-write?id=" + id + "&backup=1", size, 2); });
  // A timeout is the passing result here: the overwrite has to be still waiting after half a
  // second.
  EXPECT_EQ(writing.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout)
      << "the overwrite finished while a read of the same file was still streaming";
  // Must come before writing.get(): the overwrite waits for the read, and the read moves on only
  // when its bytes are taken here. In the other order each would wait for the other.
  Response read = reading->finish();
  EXPECT_EQ(read.status, 200);
  EXPECT_TRUE(read.body == old) << "the read mixed old and new content";
  Response wrote = writing.get();
  EXPECT_EQ(wrote.status, 204) << wrote.body;
  std::string now = slurp(path);
  ASSERT_EQ(now.size(), size);
  // Samples 16373 of the bytes instead of all 67108864. The step is 3 more than 4096, so the
  // samples fall at shifting offsets within 4 KiB blocks (0, 3, 6 and so on) and not at the same
  // place in each.
  for (uint64_t i = 0; i < size; i += 4099) ASSERT_EQ(now[i], patternByte(i, 2));
}

}  // namespace
}  // namespace sorvinta::testing
