// Staging, digests and the backup check on contents that cross the service's 1 MiB pieces, fed
// in pieces of every size: what lands on disk, the digests returned and the checks made from
// them must be those of the whole content, whatever the pieces.
#include <stdexcept>

#include "service/files/commit.h"
#include "service/files/fs.h"
#include "support/files_fixture.h"

namespace sorvinta::testing {
namespace {

using Files = std::map<std::string, std::string>;

constexpr size_t kPiece = 1 << 20;

std::string content(size_t size, unsigned seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = patternByte(i, seed);
  return s;
}

service::Digest sumOf(std::string_view bytes) {
  service::Sha256 sha;
  sha.update(bytes.data(), bytes.size());
  return sha.finish();
}

// Hands out bytes in pieces of irregular sizes, as a body arrives from the socket; throws once
// failAt bytes have been handed out, as a connection that breaks.
service::Source pieces(const std::string& bytes, size_t failAt = std::string::npos) {
  auto at = std::make_shared<size_t>(0), turn = std::make_shared<size_t>(0);
  return [&bytes, at, turn, failAt](char* buf, size_t n) -> size_t {
    static constexpr size_t kSizes[] = {1, 4093, 65536, 300001, 7};
    if (*at >= failAt) throw std::runtime_error("connection reset");
    size_t take = std::min({n, kSizes[(*turn)++ % std::size(kSizes)], bytes.size() - *at, failAt - *at});
    std::copy_n(bytes.data() + *at, take, buf);
    *at += take;
    return take;
  };
}

struct Sizes {
  const char* name;
  size_t old, body;
};

void PrintTo(const Sizes& c, std::ostream* os) { *os << c.name; }

class StageAcrossPieces : public ::testing::TestWithParam<Sizes> {
 protected:
  TempDir dir;
  std::unique_ptr<service::Host> host = service::newHost("127.0.0.1:1", dir / "settings.json", "", "");
  void SetUp() override { host->replace = realMove; }
};

TEST_P(StageAcrossPieces, OverwriteWritesAndReportsTheWholeBody) {
  const std::string old = content(GetParam().old, 1), body = content(GetParam().body, 2);
  spit(dir / "f.wav", old);
  const service::Digest expected = sumOf(old);
  bool retained = false;
  auto [sum, err] =
      service::commit(*host, dir / "f.wav", pieces(body), service::kFileLimit, true, &expected, &retained);
  ASSERT_FALSE(err) << err->message;
  EXPECT_EQ(sum, sumOf(body));
  EXPECT_FALSE(retained);
  EXPECT_TRUE(listing(dir.path()) == (Files{{"f.wav", body}})) << "the folder holds more or other files";
  auto [now, digestErr] = service::digest(dir / "f.wav");
  ASSERT_FALSE(digestErr) << digestErr->message;
  EXPECT_EQ(now, sumOf(body));
}

// The original differs from what the page read in its very last byte only: the check made from
// the backup's own read must see it, and leave the original, and nothing else, behind.
TEST_P(StageAcrossPieces, OriginalThatDiffersInItsLastByteIsRefused) {
  std::string old = content(GetParam().old, 1);
  const std::string body = content(GetParam().body, 2);
  std::string asRead = old;
  asRead.back() = static_cast<char>(asRead.back() ^ 1);
  spit(dir / "f.wav", old);
  const service::Digest expected = sumOf(asRead);
  auto [sum, err] =
      service::commit(*host, dir / "f.wav", pieces(body), service::kFileLimit, true, &expected, nullptr);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "元ファイルに変更がありました。読み込み直してから保存してください");
  EXPECT_TRUE(listing(dir.path()) == (Files{{"f.wav", old}})) << "the original changed or something was left";
}

// Save-as over an existing file: no digest to compare with, the original is checked against its
// backup.
TEST_P(StageAcrossPieces, ReplacingWithoutAnExpectedDigestKeepsNothingElse) {
  const std::string old = content(GetParam().old, 1), body = content(GetParam().body, 2);
  spit(dir / "f.wav", old);
  auto [sum, err] =
      service::commit(*host, dir / "f.wav", pieces(body), service::kFileLimit, true, nullptr, nullptr);
  ASSERT_FALSE(err) << err->message;
  EXPECT_EQ(sum, sumOf(body));
  EXPECT_TRUE(listing(dir.path()) == (Files{{"f.wav", body}})) << "the folder holds more or other files";
}

INSTANTIATE_TEST_SUITE_P(Sizes, StageAcrossPieces,
                         ::testing::Values(Sizes{"OneByte", 1, 1},
                                           Sizes{"JustUnderAPiece", kPiece - 1, kPiece - 1},
                                           Sizes{"ExactlyAPiece", kPiece, kPiece},
                                           Sizes{"JustOverAPiece", kPiece + 1, kPiece + 1},
                                           Sizes{"SmallOverLarge", 5, 3 * kPiece + 17},
                                           Sizes{"LargeOverSmall", 3 * kPiece + 17, 5}),
                         [](const auto& p) { return std::string(p.param.name); });

// The limit is counted across pieces: exactly the limit is staged, one byte more refused, and a
// refusal leaves no file.
TEST(Stage, LimitHoldsAcrossPieces) {
  TempDir dir;
  const size_t limit = 2 * kPiece + 3;
  const std::string exact = content(limit, 3), over = content(limit + 1, 3);
  service::Staged staged = service::stage(dir.path().string(), ".tonvale-save-*", pieces(exact), limit);
  ASSERT_FALSE(staged.err) << staged.err->message;
  EXPECT_EQ(slurp(staged.path), exact);
  EXPECT_EQ(staged.sum, sumOf(exact));
  EXPECT_EQ(staged.size, limit);
  fs::remove(staged.path);
  staged = service::stage(dir.path().string(), ".tonvale-save-*", pieces(over), limit);
  ASSERT_TRUE(staged.err);
  EXPECT_EQ(staged.err->message, "保存データのサイズが範囲外です");
  EXPECT_TRUE(listing(dir.path()).empty());
}

// A body that breaks off after two and a half pieces, while a piece is being hashed: the failure
// is reported, the staged file is gone, the original untouched.
TEST(Stage, BodyThatBreaksOffLeavesNothing) {
  TempDir dir;
  auto host = service::newHost("127.0.0.1:1", dir / "settings.json", "", "");
  host->replace = realMove;
  spit(dir / "f.wav", "old content");
  const std::string body = content(3 * kPiece, 4);
  service::Staged staged = service::stage(dir.path().string(), ".tonvale-save-*",
                                          pieces(body, 5 * kPiece / 2), service::kFileLimit);
  ASSERT_TRUE(staged.err);
  EXPECT_EQ(staged.err->message, "connection reset");
  const service::Digest expected = sumOf("old content");
  auto [sum, err] = service::commit(*host, dir / "f.wav", pieces(body, 5 * kPiece / 2), service::kFileLimit,
                                    true, &expected, nullptr);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "一時ファイルに保存できませんでした。元のファイルには書き込んでいません");
  EXPECT_TRUE(listing(dir.path()) == (Files{{"f.wav", "old content"}})) << "something was left behind";
}

}  // namespace
}  // namespace sorvinta::testing
