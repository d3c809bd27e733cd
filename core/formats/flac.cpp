#include "core/formats/flac.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/crc.h"
#include "core/error.h"
#include "core/formats/comments.h"
#include "core/formats/wav.h"

namespace sorvinta {

namespace {

constexpr char kInvalid[] = "不正な FLAC";
constexpr char kMetadata[] = "破損した FLAC metadata";
constexpr char kBlock[] = "破損した FLAC block";
constexpr char kStreamInfo[] = "STREAMINFO がありません";
constexpr char kDuration[] = "FLAC の長さが不明です";
constexpr char kLonger[] = "FLAC の長さがファイルに収まりません";
constexpr char kComment[] = "破損した FLAC comment";
constexpr char kLoop[] = "不正な FLAC ループ";
constexpr char kTooLarge[] = "FLAC metadata too large";
constexpr char kExport[] = "FLAC は16/24bit mono/stereoを選択してください";
constexpr char kVendor[] = "Tonvale";

constexpr uint8_t kStreamInfoType = 0, kCommentType = 4;
constexpr size_t kMaxBody = 16777215;
constexpr size_t kBlockFrames = 4096;
// The densest audio a frame can hold: a frame of up to 32768 samples takes at least 10 bytes
// (header with its frame number and CRC-8, one constant subframe, CRC-16), one of up to 65536 at
// least 12, so no file holds more than this many samples per 10 bytes of audio.
constexpr uint64_t kMostFramesPer10Bytes = 65536;

// A block kept as it is: STREAMINFO, the comment block, or the last of a run of other blocks.
// The run's earlier blocks (padding, seek tables, pictures), headers included, stay one range
// in `before`, so a file of millions of tiny padding blocks costs one entry, not millions.
struct Block {
  uint8_t type;
  View body;
  View before;
  size_t runFrom = 0, at = 0;  // where the run and this block's header start in the file
  bool carried = false;
};

struct FlacFile {
  Meta meta;
  std::vector<Block> blocks;
  std::optional<size_t> comment;  // index of the first VORBIS_COMMENT block
  View audio;
};

FlacFile parse(View b) {
  if (b.size() < 4 || std::memcmp(b.data(), "fLaC", 4) != 0) fail(kInvalid);
  FlacFile f;
  size_t off = 4;
  for (bool last = false; !last;) {
    if (b.size() - off < 4) fail(kMetadata);
    last = b[off] & 0x80;
    uint8_t type = b[off] & 0x7F;
    size_t len = size_t(b[off + 1]) << 16 | size_t(b[off + 2]) << 8 | b[off + 3];
    off += 4;
    if (b.size() - off < len) fail(kBlock);
    const size_t at = off - 4;
    const bool first = f.blocks.empty(), comment = type == kCommentType && !f.comment && !first;
    if (first || comment) {
      if (comment) f.comment = f.blocks.size();
      f.blocks.push_back({type, b.subspan(off, len), {}, at, at, false});
    } else if (f.blocks.back().carried) {
      Block& run = f.blocks.back();
      run.type = type;
      run.body = b.subspan(off, len);
      run.at = at;
      run.before = b.subspan(run.runFrom, at - run.runFrom);
    } else {
      f.blocks.push_back({type, b.subspan(off, len), {}, at, at, true});
    }
    off += len;
  }
  f.audio = b.subspan(off);
  if (f.blocks[0].type != kStreamInfoType || f.blocks[0].body.size() != 34) fail(kStreamInfo);
  View si = f.blocks[0].body;
  Meta& m = f.meta;
  m.kind = "FLAC";
  m.rate = int64_t(si[10]) << 12 | int64_t(si[11]) << 4 | si[12] >> 4;
  m.channels = ((si[12] >> 1) & 7) + 1;
  m.bits = ((si[12] & 1) << 4 | si[13] >> 4) + 1;
  m.frames = int64_t(si[13] & 15) << 32 | int64_t(be32(si, 14));
  if (m.rate == 0 || m.frames == 0) fail(kDuration);
  // A count the bytes cannot hold is the file's fault; nothing may be sized from it.
  if (uint64_t(m.frames) > (uint64_t(f.audio.size()) + 9) / 10 * kMostFramesPer10Bytes) fail(kLonger);
  m.vendor = kVendor;
  if (f.comment) parseComments(f.blocks[*f.comment].body, 0, kComment, m.vendor, m.comments);
  m.loop = commentLoop(m.comments);
  return f;
}

// The two frame checksums, equal to `flCRC` with these widths and polynomials.
uint8_t crc8(View b) { return uint8_t(MsbCrc<8, 0x07>::update(0, b)); }
uint16_t crc16(View b) { return uint16_t(MsbCrc<16, 0x8005>::update(0, b)); }

}  // namespace

Meta flac(View bytes) { return parse(bytes).meta; }

Plan flacSavePlan(View b, const std::optional<Loop>& loop) {
  FlacFile f = parse(b);
  if (!valid("FLAC", f.meta.frames, loop)) fail(kLoop);
  Bytes comment = commentBody(f.meta.vendor, loopComments(f.meta.comments, loop));
  std::vector<Block> blocks = f.blocks;
  if (f.comment)
    blocks[*f.comment].body = comment;
  else
    blocks.push_back({kCommentType, comment, {}, 0, 0, false});
  for (const Block& k : blocks)
    if (k.body.size() > kMaxBody) fail(kTooLarge);
  // Block headers are new (the last-block flag may move); bodies and audio are ranges.
  Plan plan(b);
  plan.append(view("fLaC"));
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (!blocks[i].before.empty()) plan.append(blocks[i].before);
    Bytes head = {uint8_t((blocks[i].type & 0x7F) | (i + 1 == blocks.size() ? 0x80 : 0))};
    append(head, BE24(uint32_t(blocks[i].body.size())));
    plan.append(std::move(head));
    plan.append(blocks[i].body);
  }
  plan.append(f.audio);
  return plan;
}

Bytes flacSave(View b, const std::optional<Loop>& loop) { return assemble(flacSavePlan(b, loop)); }

// A form of k bytes holds 5k + 1 bits, which gives 11 for two bytes and 36 for seven. The tail is
// filled from the lowest six bits upwards, and what is left joins the length prefix. For 128, k is
// 2, the tail is 0x80 and the lead is 0xC0 | 2, giving C2 80.
Bytes flUTF(uint64_t n) {
  if (n < 128) return {uint8_t(n)};
  size_t k = 2;
  while (k < 7 && n >= (uint64_t(1) << (5 * k + 1))) ++k;
  Bytes out(k);
  for (size_t i = k - 1; i > 0; --i) {
    out[i] = uint8_t(0x80 | (n & 0x3F));
    n >>= 6;
  }
  out[0] = uint8_t((0xFF00 >> k) | n);
  return out;
}

uint32_t flCRC(View bytes, int width, uint32_t polynomial) {
  // Width 32 has its own case because shifting a 32-bit value by 32 is undefined.
  const uint32_t top = 1u << (width - 1), mask = width == 32 ? ~0u : (1u << width) - 1;
  uint32_t r = 0;
  for (uint8_t x : bytes) {
    // The byte enters at the top of the register, so `width` must be at least 8. With width 8 and
    // polynomial 0x07, the single byte 0x01 shifts up to 0x80 in seven steps and the eighth yields
    // 0x07.
    r ^= uint32_t(x) << (width - 8);
    for (int k = 0; k < 8; ++k) r = (r & top) ? ((r << 1) ^ polynomial) & mask : (r << 1) & mask;
  }
  return r;
}

Bytes toFLAC(View wavBytes) {
  WavFile w = wavParse(wavBytes);
  const Meta& m = w.meta;
  // STREAMINFO holds the rate in 20 bits; a rate it cannot hold would make a file no decoder reads.
  if ((m.bits != 16 && m.bits != 24) || m.channels < 1 || m.channels > 2 || m.frames >= (int64_t(1) << 36) ||
      m.rate <= 0 || m.rate >= (1 << 20))
    fail(kExport);
  const size_t width = size_t(m.bits / 8), channels = size_t(m.channels), align = width * channels;
  // Samples are copied as packed 2- or 3-byte values; frames of another size (24-bit samples
  // padded to 4 bytes, say) would come out as noise.
  if (w.fmt.size() < 14 || u16(w.fmt, 12) != align) fail(kExport);
  // Data shorter than the declared length limits the frame count, so the copy stays inside
  // `w.data`. The loop is then checked against this count, not the declared one.
  const size_t frames = std::min<size_t>(size_t(m.frames), w.data.size() / align);
  const uint8_t* pcm = w.data.data();

  // The WAV's first loop goes into a comment block after STREAMINFO, as `flacSave` would add it
  // to the file without one; it is built first so that nothing is written for a loop it refuses.
  Bytes comment;
  if (m.loop) {
    Loop loop = *m.loop;
    loop.tag = "length";
    loop.count = 0;
    if (!valid("FLAC", int64_t(frames), loop)) fail(kLoop);
    comment = commentBody(kVendor, loopComments({}, loop));
  }

  Bytes out;
  // Rounded up: 5000 frames make two blocks, of 4096 and 904.
  const size_t blocks = (frames + kBlockFrames - 1) / kBlockFrames;
  out.reserve(42 + (m.loop ? 4 + comment.size() : 0) + frames * align + blocks * (channels + 18));
  append(out, view("fLaC"));
  out.push_back(m.loop ? kStreamInfoType : 0x80);
  append(out, BE24(34));
  const size_t info = out.size();
  // Holds the place of STREAMINFO, whose smallest and largest frame sizes are known only after the
  // last frame.
  out.resize(info + 34);
  if (m.loop) {
    out.push_back(0x80 | kCommentType);
    append(out, BE24(uint32_t(comment.size())));
    append(out, comment);
  }

  uint32_t minFrame = 16777215, maxFrame = 0;
  for (size_t j = 0; j < blocks; ++j) {
    const size_t begin = j * kBlockFrames, n = std::min(kBlockFrames, frames - begin);
    const size_t frameStart = out.size();
    out.push_back(0xFF);
    out.push_back(0xF8);
    // Code 7 in the high half says that the block size less one follows in 16 bits, which lets the
    // last block be short. The low half, 0, refers to STREAMINFO for the rate.
    out.push_back(0x70);
    out.push_back(uint8_t((channels - 1) << 4 | (width == 2 ? 8 : 12)));
    append(out, flUTF(j));
    append(out, B16(uint16_t(n - 1)));
    // Covers the header from the sync bytes up to here, so it must come after the frame number and
    // block size.
    out.push_back(crc8(View(out).subspan(frameStart)));
    for (size_t c = 0; c < channels; ++c) {
      out.push_back(0x02);  // verbatim subframe, no wasted bits
      const size_t at = out.size();
      out.resize(at + n * width);
      // Taken after the resize, which may move the buffer.
      uint8_t* dst = out.data() + at;
      const uint8_t* src = pcm + begin * align + c * width;
      // Little-endian PCM to big-endian samples.
      if (width == 2) {
        for (size_t i = 0; i < n; ++i, src += align, dst += 2) {
          dst[0] = src[1];
          dst[1] = src[0];
        }
      } else {
        for (size_t i = 0; i < n; ++i, src += align, dst += 3) {
          dst[0] = src[2];
          dst[1] = src[1];
          dst[2] = src[0];
        }
      }
    }
    // Covers the whole frame, the CRC-8 included. Subframes are whole bytes here, so no padding
    // bits are needed before it.
    append(out, B16(crc16(View(out).subspan(frameStart))));
    const uint32_t size = uint32_t(out.size() - frameStart);
    minFrame = std::min(minFrame, size);
    maxFrame = std::max(maxFrame, size);
  }

  // STREAMINFO: block sizes, frame sizes, rate, channels - 1, bits - 1, total frames; the MD5
  // stays zero (unknown), which decoders accept.
  uint8_t* si = out.data() + info;
  si[0] = 0x10, si[1] = 0x00, si[2] = 0x10, si[3] = 0x00;
  // With no blocks the starting maximum would remain; 0 stands for unknown.
  if (blocks == 0) minFrame = 0;
  for (int i = 0; i < 3; ++i) {
    si[4 + i] = uint8_t(minFrame >> (16 - 8 * i));
    si[7 + i] = uint8_t(maxFrame >> (16 - 8 * i));
  }
  const uint32_t rate = uint32_t(m.rate);
  const uint64_t total = frames;
  si[10] = uint8_t(rate >> 12);
  si[11] = uint8_t(rate >> 4);
  const uint32_t bitsLess1 = uint32_t(m.bits - 1);
  // Mirrors the unpacking in `parse`. For 48000 Hz, stereo, 24 bits, the rate's low four bits are
  // 0, channels less one is 1 and bits less one is 23, so this byte is 0x03 and the next starts
  // with 7. The total fits its 36 bits because larger counts were refused at the start.
  si[12] = uint8_t((rate & 15) << 4 | (channels - 1) << 1 | bitsLess1 >> 4);
  si[13] = uint8_t((bitsLess1 & 15) << 4 | (total >> 32));
  si[14] = uint8_t(total >> 24), si[15] = uint8_t(total >> 16), si[16] = uint8_t(total >> 8),
  si[17] = uint8_t(total);
  return out;
}

}  // namespace sorvinta
