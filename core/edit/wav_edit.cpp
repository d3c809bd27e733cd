// The WAV edits work on the file's own sample bytes: what lies outside the edited range is
// copied, never decoded and encoded again, so it stays bit-identical.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/edit/bits.h"
#include "core/edit/edit.h"
#include "core/error.h"
#include "core/formats/wav.h"
#include "core/text.h"

namespace sorvinta {

namespace {

// Bytes 28..39 of an extensible "fmt ": the part of the sub-format GUID every standard
// sub-format shares (…-0000-0010-8000-00AA00389B71).
constexpr uint8_t kSubformatTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                        0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

bool standardTail(View fmt) {
  return fmt.size() >= 40 && std::memcmp(fmt.data() + 28, kSubformatTail, 12) == 0;
}

size_t dataChunks(const WavFile& f) {
  return size_t(
      std::count_if(f.chunks.begin(), f.chunks.end(), [](const Chunk& c) { return c.id == "data"; }));
}

void note(std::vector<std::string>& dropped, const std::string& what) {
  if (std::find(dropped.begin(), dropped.end(), what) == dropped.end()) dropped.push_back(what);
}

// The bytes of one chunk whose body is the given pieces, written once.
Bytes chunkOf(std::string_view id, std::initializer_list<View> pieces) {
  size_t n = 0;
  for (View p : pieces) n += p.size();
  Bytes out;
  out.reserve(8 + n + 1);
  append(out, view(id));
  append(out, word(uint32_t(n)));
  for (View p : pieces) append(out, p);
  if (n & 1) out.push_back(0);
  return out;
}

// The new file written front to back in one array: the RIFF header (its size set at the end),
// then each chunk, old ones copied from the input and new ones written in place, so the
// samples are copied once and no second copy of the file is made.
class Builder {
 public:
  explicit Builder(size_t expected) {
    out_.reserve(expected);
    append(out_, view("RIFF"));
    append(out_, word(0));
    append(out_, view("WAVE"));
  }
  void keep(View raw) { append(out_, raw); }
  void add(const Bytes& chunk) { append(out_, chunk); }
  // The head of a chunk of `size` body bytes; the caller appends the body to `bytes()` and
  // then calls `end`. Returns the body's offset.
  size_t begin(std::string_view id, uint64_t size) {
    append(out_, view(id));
    append(out_, word(uint32_t(size)));
    return out_.size();
  }
  void end(uint64_t size) {
    if (size & 1) out_.push_back(0);
  }
  Bytes& bytes() { return out_; }
  Bytes build() {
    // Only chunks an edit keeps beside the samples (a huge JUNK, say) can take it past RIFF's
    // 32-bit size.
    if (out_.size() - 8 > 0xFFFFFFFFu) fail("書き出しサイズが大きすぎます");
    put(out_, 4, uint32_t(out_.size() - 8));
    return std::move(out_);
  }

 private:
  Bytes out_;
};

// One sample as a number: integers as their signed value (8-bit with its 128 removed), floats
// as stored; and back, integers rounded half up and clamped to their range.
class Samples {
 public:
  Samples(uint8_t* data, size_t channels, uint16_t format, int bits)
      : d_(data), channels_(channels), width_(size_t(bits / 8)), float_(format == 3), bits_(bits) {}

  double scale() const { return std::ldexp(1.0, bits_ - 1); }
  bool isFloat() const { return float_; }

  double get(int64_t frame, size_t c) const {
    const uint8_t* p = d_ + (size_t(frame) * channels_ + c) * width_;
    uint64_t u = 0;
    for (size_t k = width_; k-- > 0;) u = u << 8 | p[k];
    if (float_) return width_ == 4 ? double(bitsFloat(uint32_t(u))) : bitsDouble(u);
    if (width_ == 1) return double(int(u) - 128);
    const int shift = 64 - bits_;
    return double(int64_t(u << shift) >> shift);
  }

  void set(int64_t frame, size_t c, double v) const {
    uint8_t* p = d_ + (size_t(frame) * channels_ + c) * width_;
    uint64_t u;
    if (float_) {
      u = width_ == 4 ? floatBits(float(v)) : doubleBits(v);
    } else {
      const double s = scale();
      const double r = std::clamp(roundHalfUp(v), -s, s - 1);
      u = uint64_t(int64_t(r) + (width_ == 1 ? 128 : 0));
    }
    for (size_t k = 0; k < width_; ++k, u >>= 8) p[k] = uint8_t(u);
  }

 private:
  uint8_t* d_;
  size_t channels_, width_;
  bool float_;
  int bits_;
};

void fade(const Samples& s, size_t channels, int64_t a, int64_t b, bool in, Curve curve) {
  const double span = double(std::max<int64_t>(1, b - a - 1));
  for (int64_t i = a; i < b; ++i) {
    const double t = double(i - a) / span;
    const double g = b - a == 1 ? 0 : fadeGain(in ? t : 1 - t, curve);
    for (size_t c = 0; c < channels; ++c) s.set(i, c, s.get(i, c) * g);
  }
}

void gain(const Samples& s, size_t channels, int64_t a, int64_t b, const FxParam& p) {
  const double scale = s.isFloat() ? 1 : s.scale();
  for (size_t c = 0; c < channels; ++c) {
    const double dc = c < p.dc.size() ? p.dc[c] : 0;
    for (int64_t i = a; i < b; ++i) s.set(i, c, (s.get(i, c) / scale - dc) * p.g * scale);
  }
}

}  // namespace

bool carriedOver(std::string_view id, View body) {
  if (id == "LIST") return body.size() >= 4 && str(body, 0, 4) == "INFO";
  return id == "fmt " || id == "JUNK" || id == "PAD " || id == "inst" || id == "DISP" || id == "id3 " ||
         id == "ID3 ";
}

EditResult cutWavBytes(View bytes, double a, double b, bool keep) {
  const WavFile f = wavParse(bytes);
  const Meta& m = f.meta;
  const std::vector<Range> ranges = cutRanges(m.frames, a, b, keep);
  const View fmt = f.fmt;
  if (u16(fmt, 0) == 65534) {
    const bool ok = fmt.size() >= 40 && u16(fmt, 16) >= 22 && (u32(fmt, 24) == 1 || u32(fmt, 24) == 3) &&
                    standardTail(fmt);
    if (!ok) fail("非対応の拡張 WAV 形式");
  }
  const uint64_t align = u16(fmt, 12);
  if (dataChunks(f) != 1 || align != uint64_t(m.channels) * uint64_t((m.bits + 7) / 8) ||
      f.data.size() != uint64_t(m.frames) * align)
    fail("非対応の WAV データ構造");
  for (const Loop& l : m.loops)
    if (!valid("WAV", m.frames, l)) fail("既存ループが不正です。先に修正してください");

  EditResult r;
  r.loops = cutLoops(m.loops, ranges);
  for (const Range& g : ranges) r.frames += g.y - g.x;

  // The result is never longer than the file.
  Builder out(bytes.size());
  for (const Chunk& c : f.chunks) {
    if (c.id == "data") {
      const uint64_t size = uint64_t(r.frames) * align;
      out.begin("data", size);
      for (const Range& g : ranges)
        append(out.bytes(),
               c.body.subspan(size_t(uint64_t(g.x) * align), size_t(uint64_t(g.y - g.x) * align)));
      out.end(size);
    } else if (c.id == "smpl") {
      Bytes head(c.body.begin(), c.body.begin() + 36);
      put(head, 28, uint32_t(r.loops.size()));
      put(head, 32, 0);
      for (const Loop& l : r.loops) {
        for (uint32_t v : {uint32_t(0), uint32_t(l.type), uint32_t(l.start), uint32_t(l.end - 1), uint32_t(0),
                           uint32_t(l.count)})
          append(head, word(v));
      }
      if (c.body.size() > 36 + 24 * m.loops.size()) note(r.dropped, "smpl 追加データ");
      out.add(chunkOf("smpl", {head}));
    } else if (c.id == "fact") {
      if (c.body.size() < 4) fail("不正な fact チャンク");
      Bytes body(c.body.begin(), c.body.end());
      put(body, 0, uint32_t(r.frames));
      out.add(chunkOf("fact", {body}));
    } else if (carriedOver(c.id, c.body)) {
      out.keep(c.raw);
    } else {
      note(r.dropped, c.id);
    }
  }
  r.bytes = out.build();

  try {
    const Meta back = wav(r.bytes);
    if (back.frames != r.frames || back.loops.size() != r.loops.size()) fail("");
  } catch (const Error&) {
    fail("書き出し検証に失敗しました");
  }
  return r;
}

EditResult fxW(View bytes, std::string_view mode, double a, double b, const FxParam& param) {
  const bool silence = mode == "silence", amp = mode == "amp";
  if (!silence && !amp && mode != "in" && mode != "out") fail("非対応の加工です");
  const WavFile f = wavParse(bytes);
  const Meta& m = f.meta;
  const View fmt = f.fmt;
  uint32_t format = u16(fmt, 0);
  if (format == 65534) {
    if (!(fmt.size() >= 40 && u16(fmt, 18) == m.bits && standardTail(fmt))) fail("非対応の拡張 WAV");
    format = u32(fmt, 24);
  }
  const int bits = int(m.bits);
  const bool pcm = format == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
  const bool flt = format == 3 && (bits == 32 || bits == 64);
  const uint64_t align = u16(fmt, 12);
  if ((!pcm && !flt) || align != uint64_t(m.channels) * uint64_t(bits / 8) || dataChunks(f) != 1 ||
      f.data.size() != uint64_t(m.frames) * align)
    fail("非対応の WAV 形式");
  const double frames = double(m.frames);
  if (!isSafeInteger(a) || !isSafeInteger(b) || !(0 <= a && a <= frames && b >= 1) ||
      (!silence && !(b <= frames && a < b)))
    fail("範囲を確認してください");
  const auto x = int64_t(a), y = int64_t(b);
  if (amp && !std::isfinite(param.g)) fail("ゲイン値が不正です");
  for (double dc : param.dc)
    if (amp && !std::isfinite(dc)) fail("ゲイン値が不正です");
  const Curve curve = amp || silence ? Curve::linear : fadeCurve(param.curve);

  const uint64_t n = uint64_t(m.frames) + (silence ? uint64_t(y) : 0);
  if (n > kEditLimit / align) fail("書き出しサイズが大きすぎます");

  EditResult r;
  r.frames = int64_t(n);
  const uint64_t size = n * align;
  Builder out(bytes.size() + size_t(size - f.data.size()) + 16);
  for (const Chunk& c : f.chunks) {
    if (c.id == "data") {
      // Outside [a, b) (or around the inserted silence) the samples are the old bytes.
      const size_t body = out.begin("data", size);
      Bytes& o = out.bytes();
      if (silence) {
        const size_t at = size_t(uint64_t(x) * align);
        append(o, f.data.first(at));
        o.resize(o.size() + size_t(uint64_t(y) * align), bits == 8 ? 128 : 0);
        append(o, f.data.subspan(at));
      } else {
        append(o, f.data);
        const Samples s(o.data() + body, size_t(m.channels), uint16_t(format), bits);
        if (amp)
          gain(s, size_t(m.channels), x, y, param);
        else
          fade(s, size_t(m.channels), x, y, mode == "in", curve);
      }
      out.end(size);
    } else if (!silence) {
      out.keep(c.raw);
    } else if (c.id == "smpl") {
      Bytes body(c.body.begin(), c.body.end());
      for (size_t i = 0; i < m.loops.size(); ++i) {
        const size_t o = 36 + 24 * i;
        uint64_t s = u32(body, o + 8), e = uint64_t(u32(body, o + 12)) + 1;
        if (uint64_t(x) <= s) s += uint64_t(y);
        if (uint64_t(x) < e) e += uint64_t(y);
        // Only a loop already beyond any real file's end can leave the 32-bit fields.
        if (e - 1 > 0xFFFFFFFFu) fail("既存ループが不正です。先に修正してください");
        put(body, o + 8, uint32_t(s));
        put(body, o + 12, uint32_t(e - 1));
      }
      out.add(chunkOf("smpl", {body}));
    } else if (c.id == "fact") {
      if (c.body.size() < 4) fail("不正な fact");
      Bytes body(c.body.begin(), c.body.end());
      put(body, 0, uint32_t(n));
      out.add(chunkOf("fact", {body}));
    } else if (carriedOver(c.id, c.body)) {
      out.keep(c.raw);
    } else {
      note(r.dropped, c.id);
    }
  }
  r.bytes = out.build();
  try {
    if (wav(r.bytes).frames != r.frames) fail("");
  } catch (const Error&) {
    fail("書き出し検証失敗");
  }
  return r;
}

}  // namespace sorvinta
