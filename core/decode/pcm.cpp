// WAV and AIFF samples by our own code. The chunks are walked through the source, so only the
// format chunk is copied; the samples are read a window at a time. The frame count and the
// sample layout are those the WAV and AIFF readers give: the first "fmt " counts, the last
// "data" holds the samples, and a frame is channels × whole bytes per sample whatever the
// block align claims. A sample chunk that runs past the end of the file (a file cut short) is
// decoded as far as it goes.
#include <cmath>
#include <cstring>
#include <optional>

#include "core/bytes.h"
#include "core/decode/decoder.h"
#include "core/error.h"
#include "core/formats/aiff.h"

namespace sorvinta::decode {
namespace {

struct Layout {
  size_t width = 0;  // bytes per sample
  bool isFloat = false;
  bool bigEndian = false;
  bool unsigned8 = false;  // WAV's 8-bit samples are offset by 128
};

float sample(const uint8_t* p, const Layout& l) {
  uint64_t u = 0;
  if (l.bigEndian)
    for (size_t k = 0; k < l.width; ++k) u = u << 8 | p[k];
  else
    for (size_t k = l.width; k-- > 0;) u = u << 8 | p[k];
  if (l.isFloat) {
    if (l.width == 4) {
      float f;
      const uint32_t b = uint32_t(u);
      std::memcpy(&f, &b, sizeof f);
      return f;
    }
    double d;
    std::memcpy(&d, &u, sizeof d);
    return float(d);
  }
  const int bits = int(8 * l.width);
  const double scale = std::ldexp(1.0, bits - 1);
  if (l.width == 1 && l.unsigned8) return float((double(u) - 128) / scale);
  return float(double(int64_t(u << (64 - bits)) >> (64 - bits)) / scale);
}

class PcmDecoder final : public Decoder {
 public:
  PcmDecoder(DecodeInfo info, Source& source, Layout layout, uint64_t at, uint64_t present)
      : reader_(source), layout_(layout), at_(at) {
    begin(std::move(info));
    frameBytes_ = layout_.width * size_t(info_.channels);
    frames_ = present / frameBytes_;
    cut_ = uint64_t(info_.expectedFrames) > frames_;
  }

 private:
  static constexpr uint64_t kFramesPerPiece = 4096;

  bool more() override {
    if (done_ >= frames_) return false;
    const uint64_t n = std::min(kFramesPerPiece, frames_ - done_);
    const size_t bytes = size_t(n) * frameBytes_;
    View v = reader_.at(at_ + done_ * frameBytes_, bytes);
    if (v.size() < bytes) {  // the file shrank under the reader
      cut_ = true;
      frames_ = done_;
      return false;
    }
    put(size_t(n),
        [&](size_t c, size_t i) { return sample(v.data() + i * frameBytes_ + c * layout_.width, layout_); });
    done_ += n;
    return true;
  }

  SourceReader reader_;
  Layout layout_;
  uint64_t at_;
  size_t frameBytes_ = 0;
  uint64_t frames_ = 0, done_ = 0;
};

struct ChunkAt {
  std::string id;
  uint64_t body = 0;  // offset of the body
  uint64_t size = 0;  // the size the header gives
};

// The chunk at `pos`, or nothing past the last whole header.
std::optional<ChunkAt> chunkAt(SourceReader& r, uint64_t pos, bool bigEndian) {
  if (r.size() - pos < 8) return std::nullopt;
  View h = r.at(pos, 8);
  if (h.size() < 8) return std::nullopt;
  return ChunkAt{str(h, 0, 4), pos + 8, bigEndian ? be32(h, 4) : u32(h, 4)};
}

}  // namespace

std::unique_ptr<Decoder> wav(Source& source) {
  SourceReader r(source);
  View head = r.at(0, 12);
  if (head.size() < 12 || str(head, 0, 4) != "RIFF" || str(head, 8, 4) != "WAVE")
    fail("通常の RIFF/WAVE のみ対応");
  Bytes fmt;
  std::optional<ChunkAt> data;
  uint64_t present = 0;
  for (uint64_t pos = 12; pos < r.size();) {
    std::optional<ChunkAt> c = chunkAt(r, pos, false);
    if (!c) fail("破損したチャンク");
    const uint64_t left = r.size() - c->body;
    if (c->size > left) {
      // Only the samples may run past the end: a file cut short in its audio.
      if (c->id != "data") fail("破損したチャンク");
      data = c;
      present = left;
      break;
    }
    if (c->id == "fmt " && fmt.empty()) {
      View b = r.at(c->body, size_t(std::min<uint64_t>(c->size, 64)));
      fmt.assign(b.begin(), b.end());
      if (fmt.empty()) fmt.push_back(0);  // an empty first fmt still counts (and is refused)
    }
    if (c->id == "data") {
      data = c;
      present = c->size;
    }
    pos = c->body + c->size + (c->size & 1);
  }
  if (fmt.size() < 16 || !data) fail("fmt/data がありません");
  uint32_t format = u16(fmt, 0);
  if (format == 65534 && fmt.size() >= 28) format = u32(fmt, 24);
  DecodeInfo info;
  info.kind = "WAV";
  info.channels = u16(fmt, 2);
  info.rate = u32(fmt, 4);
  const int bits = u16(fmt, 14);
  const bool pcm = format == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
  const bool flt = format == 3 && (bits == 32 || bits == 64);
  if ((!pcm && !flt) || info.channels == 0 || info.rate == 0 || u16(fmt, 12) == 0) fail("非対応の WAV 形式");
  Layout l;
  l.width = size_t(bits / 8);
  l.isFloat = flt;
  l.unsigned8 = true;
  info.expectedFrames = int64_t(data->size / (l.width * size_t(info.channels)));
  return std::make_unique<PcmDecoder>(info, source, l, data->body, present);
}

std::unique_ptr<Decoder> aiff(Source& source) {
  SourceReader r(source);
  View head = r.at(0, 12);
  if (head.size() < 12 || str(head, 0, 4) != "FORM" ||
      (str(head, 8, 4) != "AIFF" && str(head, 8, 4) != "AIFC"))
    fail("不正な AIFF");
  const bool aifc = str(head, 8, 4) == "AIFC";
  Bytes comm;
  std::optional<ChunkAt> ssnd;
  uint64_t present = 0;
  for (uint64_t pos = 12; pos < r.size();) {
    std::optional<ChunkAt> c = chunkAt(r, pos, true);
    if (!c) fail("破損した AIFF");
    const uint64_t left = r.size() - c->body;
    if (c->size > left) {
      if (c->id != "SSND" || ssnd) fail("破損した AIFF chunk");
      ssnd = c;
      present = left;
      break;
    }
    if (c->id == "COMM" && comm.empty()) {
      View b = r.at(c->body, size_t(std::min<uint64_t>(c->size, 64)));
      comm.assign(b.begin(), b.end());
      if (comm.empty()) comm.push_back(0);
    }
    if (c->id == "SSND" && !ssnd) {
      ssnd = c;
      present = c->size;
    }
    pos = c->body + c->size + (c->size & 1);
  }
  if (comm.size() < 18 || !ssnd || present < 8) fail("COMM/SSND がありません");
  DecodeInfo info;
  info.kind = "AIFF";
  info.channels = be16(comm, 0);
  info.expectedFrames = be32(comm, 2);
  const int bits = be16(comm, 6);
  info.rate = aRate(comm, 8);
  const std::string codec = !aifc ? "NONE" : comm.size() >= 22 ? str(comm, 18, 4) : "";
  const bool isFloat = codec == "fl32" || codec == "FL32";
  const bool codecOk = codec == "NONE" || codec == "twos" || codec == "sowt" || isFloat;
  const bool bitsOk = bits == 8 || bits == 16 || bits == 24 || bits == 32;
  if (!codecOk || !bitsOk || (isFloat && bits != 32) || (info.channels != 1 && info.channels != 2))
    fail("非対応 AIFF-C/PCM 形式");
  Layout l;
  l.width = size_t(bits / 8);
  l.isFloat = isFloat;
  l.bigEndian = codec != "sowt";
  View offsetBytes = r.at(ssnd->body, 4);
  if (offsetBytes.size() < 4) fail("破損した SSND");
  const uint64_t offset = be32(offsetBytes, 0);
  if (offset > present - 8) fail("破損した SSND");
  // The samples COMM counts, as far as the file holds them.
  const uint64_t need = uint64_t(info.expectedFrames) * l.width * size_t(info.channels);
  const uint64_t have = std::min(need, present - 8 - offset);
  if (have < need && present == ssnd->size) fail("破損した SSND");
  return std::make_unique<PcmDecoder>(info, source, l, ssnd->body + 8 + offset, have);
}

}  // namespace sorvinta::decode
