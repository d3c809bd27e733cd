#include "core/formats/mp3.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string_view>

#include "core/error.h"
#include "core/text.h"

namespace sorvinta {

namespace {

constexpr size_t kHeaderSearch = 65536;
constexpr const char* kNotAudio = "音声ファイルではありません";
constexpr const char* kEmpty = "空のファイルです";
// Frames of one stream that confirm where it starts. A single frame, or a pair, of another
// stream can sit before the real one (cut-off remains, a stray jingle); three in a row do not
// happen by chance.
constexpr int kConfirmFrames = 3;

// One MPEG audio frame header: sync, a version that is not reserved, layer I, II or III, bit
// rate index 1-14 (free format has no length to follow) and sample rate index 0-2.
struct FrameHeader {
  int version = 0;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  int layer = 0;    // 1, 2 or 3
  int64_t rate = 0;
  bool mono = false;
  size_t length = 0;  // the whole frame in bytes, header and padding included

  // Frames of one stream share these; the bit rate, padding and stereo mode may change.
  bool sameStream(const FrameHeader& o) const {
    return version == o.version && layer == o.layer && rate == o.rate && mono == o.mono;
  }
};

// The walk below reads the bytes of a View or of a SourceReader (a file read a window at a
// time), so the page's decoder and the reader find the same stream.
size_t sizeOf(View b) { return b.size(); }
size_t sizeOf(SourceReader& r) { return size_t(r.size()); }

template <class B>
bool same(B& b, size_t i, std::string_view text) {
  if (sizeOf(b) - i < text.size()) return false;
  for (size_t k = 0; k < text.size(); ++k)
    if (b[i + k] != uint8_t(text[k])) return false;
  return true;
}

template <class B>
std::optional<FrameHeader> frameHeader(B& b, size_t i) {
  if (i > sizeOf(b) || sizeOf(b) - i < 4 || b[i] != 255 || (b[i + 1] & 0xE0) != 0xE0) return std::nullopt;
  const uint8_t b1 = b[i + 1], b2 = b[i + 2], b3 = b[i + 3];
  int version = b1 >> 3 & 3, layerBits = b1 >> 1 & 3;
  int index = b2 >> 4, rateIndex = b2 >> 2 & 3, padding = b2 >> 1 & 1;
  if (version == 1 || layerBits == 0 || index < 1 || index > 14 || rateIndex > 2) return std::nullopt;
  // Bit rates in kbit/s: [MPEG-1 or not][layer I, II, III][index].
  static constexpr int kKbps[2][3][15] = {
      {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
  };
  static constexpr int64_t kRates[] = {44100, 48000, 32000};
  FrameHeader h;
  h.version = version;
  h.layer = 4 - layerBits;
  h.rate = kRates[rateIndex] / (version == 3 ? 1 : version == 2 ? 2 : 4);
  h.mono = (b3 >> 6) == 3;
  int64_t bps = int64_t(kKbps[version == 3 ? 0 : 1][h.layer - 1][index]) * 1000;
  if (h.layer == 1)
    h.length = size_t((12 * bps / h.rate + padding) * 4);
  else
    h.length = size_t((h.layer == 3 && version != 3 ? 72 : 144) * bps / h.rate + padding);
  return h;
}

// Whether the frame at `i` starts a stream: frames of the same stream follow it back to back,
// kConfirmFrames in all, or up to the end of the file or an ID3v1 tag that closes it. A frame
// cut short by the end of the file confirms nothing.
template <class B>
bool startsStream(B& b, size_t i, const FrameHeader& first) {
  const size_t size = sizeOf(b);
  size_t pos = i;
  for (int seen = 0; seen < kConfirmFrames; ++seen) {
    if (seen > 0 && (pos == size || (size - pos == 128 && same(b, pos, "TAG")))) return true;
    std::optional<FrameHeader> h = frameHeader(b, pos);
    if (!h || !h->sameStream(first) || h->length > size - pos) return false;
    pos += h->length;
  }
  return true;
}

// Where a stream that starts at `start` ends: frames of it back to back, and past bytes that
// are none of its frames (a damaged frame, a gap) where it resumes, confirmed as at its start.
// Every position is looked at once or a few times, so this stays linear in the file size.
// `cut` tells whether the last frame of the stream runs past the end of the file.
template <class B>
size_t streamEnd(B& b, size_t start, const FrameHeader& first, bool& cut) {
  const size_t size = sizeOf(b);
  size_t pos = start, end = start;
  cut = false;
  while (pos < size) {
    std::optional<FrameHeader> h = frameHeader(b, pos);
    if (h && h->sameStream(first)) {
      if (h->length <= size - pos) {
        pos += h->length;
        end = pos;
        continue;
      }
      if (pos == end) cut = true;
    }
    // Only a byte 255 can begin a header: skip to the next one.
    do {
      ++pos;
      while (pos < size && b[pos] != 255) ++pos;
    } while (size - pos >= 4 && !startsStream(b, pos, first));
    if (size - pos < 4) break;
    cut = false;
  }
  return end;
}

// The ID3v2 tag at the start, when there is one: where its frames end and where the audio starts.
struct Id3Header {
  size_t end = 0;    // 10 + the tag size: the end of the frames and padding
  size_t audio = 0;  // the first byte after the tag and its footer
  int major = 0;
  uint8_t flags = 0;
};

template <class B>
Id3Header id3Header(B& b) {
  Id3Header t;
  if (!same(b, 0, "ID3")) return t;
  if (sizeOf(b) < 10) fail("破損した ID3");
  t.major = b[3];
  t.flags = b[5];
  const uint8_t size[4] = {b[6], b[7], b[8], b[9]};
  uint64_t end = 10 + uint64_t(id3Size(View(size, 4), 0));
  uint64_t audio = end + (t.major == 4 && (t.flags & 0x10) ? 10 : 0);
  if (audio > sizeOf(b)) fail("破損した ID3");
  t.end = size_t(end);
  t.audio = size_t(audio);
  return t;
}

// The stream after the tag: the first frame header within the search window that starts a
// stream decides; a stream of another layer ends the search with the refusal.
template <class B>
Mp3Stream findStream(B& b, size_t p) {
  size_t limit = std::min(sizeOf(b), p + kHeaderSearch);
  if (sizeOf(b) == 0) fail(kEmpty);
  bool mpeg = false;  // a frame header of any layer, even one that starts no stream
  for (size_t i = p; limit >= 4 && i <= limit - 4; ++i) {
    std::optional<FrameHeader> h = frameHeader(b, i);
    if (h) mpeg = true;
    if (!h || !startsStream(b, i, *h)) continue;
    if (h->layer != 3) break;
    Mp3Stream s;
    s.start = i;
    s.audio = i;
    s.rate = h->rate;
    s.channels = h->mono ? 1 : 2;
    // Fraunhofer's VBRI header sits 32 bytes after the frame header of a frame without audio.
    if (h->length >= 4 + 32 + 4 && same(b, i + 36, "VBRI")) s.audio = i + h->length;
    s.end = streamEnd(b, i, *h, s.cut);
    return s;
  }
  // Bytes with neither a tag nor a frame header of any layer are no MP3 file, nor any audio
  // file of another kind (those were recognised by their signature before).
  if (!mpeg && p == 0) fail(kNotAudio);
  fail("MP3 Layer III ヘッダーが見つかりません");
}

// UTF-16 as the page's TextDecoder reads it: a byte-order mark at the very start is dropped,
// unpaired surrogates and a trailing odd byte become U+FFFD.
std::string utf16(View b, bool little) {
  std::string out;
  size_t n = b.size() / 2;
  auto unit = [&](size_t k) -> uint32_t {
    return little ? uint32_t(b[2 * k] | b[2 * k + 1] << 8) : uint32_t(b[2 * k] << 8 | b[2 * k + 1]);
  };
  size_t k = 0;
  if (n > 0 && unit(0) == 0xFEFF) k = 1;
  for (; k < n; ++k) {
    uint32_t u = unit(k);
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < n && unit(k + 1) >= 0xDC00 && unit(k + 1) <= 0xDFFF) {
      appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(k + 1) - 0xDC00));
      ++k;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      appendUtf8(out, 0xFFFD);
    } else {
      appendUtf8(out, u);
    }
  }
  if (b.size() & 1) appendUtf8(out, 0xFFFD);
  return out;
}

bool frameIdOk(View b, size_t o) {
  for (size_t k = 0; k < 4; ++k) {
    uint8_t c = b[o + k];
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

void readFrames(View b, size_t tagEnd, int major, std::map<std::string, std::string>& tags) {
  size_t off = 10;
  while (tagEnd - off >= 10 && b[off] != 0) {
    if (!frameIdOk(b, off)) fail("不正な ID3 フレーム");
    uint32_t size = major == 4 ? id3Size(b, off + 4) : be32(b, off + 4);
    if (size > tagEnd - off - 10) fail("破損した ID3 フレーム");
    if (str(b, off, 4) == "TXXX" && b[off + 8] == 0 && b[off + 9] == 0) {
      std::string text = id3Text(b.subspan(off + 10, size));
      size_t nul = text.find('\0');
      // The description as the page upper-cases it: only ASCII letters and the few letters whose
      // upper case is ASCII can make one of the four names.
      std::string name = upperCase(text.substr(0, nul));
      std::string value;
      if (nul != std::string::npos) {
        size_t next = text.find('\0', nul + 1);
        value = text.substr(nul + 1, next == std::string::npos ? std::string::npos : next - nul - 1);
      }
      if (value.starts_with("\xEF\xBB\xBF")) value.erase(0, 3);
      if (name == "LOOPSTART" || name == "LOOPEND" || name == "LOOPLENGTH" || name == "LOOPCOUNT")
        tags[name] = value;
    }
    off += 10 + size;
  }
}

}  // namespace

uint32_t id3Size(View b, size_t o) {
  uint32_t v = 0;
  for (size_t k = 0; k < 4; ++k) {
    if (b[o + k] > 127) fail("不正な ID3 サイズ");
    v = v << 7 | b[o + k];
  }
  return v;
}

std::string id3Text(View body) {
  if (body.empty()) return {};
  View t = body.subspan(1);
  switch (body[0]) {
    case 0: {
      std::string out;
      for (uint8_t c : t) appendUtf8(out, c);
      return out;
    }
    case 3:
      return dec(t);
    case 1:
      return utf16(t, t.size() >= 2 && t[0] == 0xFF && t[1] == 0xFE);
    case 2:
      return utf16(t, false);
    default:
      return {};
  }
}

Mp3Stream mp3Stream(View b) { return findStream(b, id3Header(b).audio); }

Mp3Stream mp3Stream(SourceReader& r) {
  if (r.size() > SIZE_MAX) fail("ファイルが大きすぎます");
  return findStream(r, id3Header(r).audio);
}

Meta mp3Info(View b) {
  Meta m;
  m.kind = "MP3";
  m.bitrate = "—";
  std::map<std::string, std::string> tags;
  Id3Header tag = id3Header(b);
  // Unsynchronised, extended, experimental or footed tags are skipped with their loop.
  if ((tag.major == 3 || tag.major == 4) && tag.flags == 0) readFrames(b, tag.end, tag.major, tags);
  m.id3 = int64_t(tag.audio);
  Mp3Stream stream = findStream(b, tag.audio);
  m.rate = stream.rate;
  m.channels = stream.channels;
  m.streamAudio = int64_t(stream.audio);
  m.streamEnd = int64_t(stream.end);

  auto number = [&](const char* name) -> std::optional<double> {
    auto it = tags.find(name);
    if (it == tags.end()) return std::nullopt;
    return textNumber(it->second);
  };
  double nan = std::nan("");
  double start = number("LOOPSTART").value_or(nan);
  double end = tags.count("LOOPEND") ? *number("LOOPEND") : start + number("LOOPLENGTH").value_or(nan);
  double count = number("LOOPCOUNT").value_or(0);
  if (isSafeInteger(start) && isSafeInteger(end) && isInteger(count) && count >= 0 && count <= 4294967295.0) {
    Loop l;
    l.start = int64_t(start);
    l.end = int64_t(end);
    l.count = int64_t(count);
    l.tag = "length";
    m.loop = l;
  }
  return m;
}

std::string mp3Bitrate(const Meta& meta, size_t fileLength) {
  double bytes = double(fileLength) - double(meta.id3);
  double kbps = roundHalfUp(bytes * 8 * double(meta.rate) / double(std::max<int64_t>(1, meta.frames)) / 1000);
  return std::to_string(int64_t(kbps)) + " kbps";
}

}  // namespace sorvinta
