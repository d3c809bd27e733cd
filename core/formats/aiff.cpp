#include "core/formats/aiff.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/decode/decoder.h"
#include "core/error.h"

namespace sorvinta {

namespace {

constexpr size_t kInstSize = 20;
constexpr size_t kSustain = 8;  // play mode, begin id, end id
constexpr uint16_t kModeForward = 1, kModeBackForth = 2;

bool isFloatCodec(const std::string& codec) { return codec == "fl32" || codec == "FL32"; }

std::optional<size_t> findMarker(const std::vector<Marker>& markers, uint16_t id) {
  for (size_t i = 0; i < markers.size(); ++i)
    if (markers[i].id == id) return i;
  return std::nullopt;
}

}  // namespace

int64_t aRate(View b, size_t o) {
  uint16_t se = be16(b, o);
  if (se & 0x8000) fail("Invalid AIFF rate");
  uint64_t mant = uint64_t(be32(b, o + 2)) << 32 | be32(b, o + 6);
  int shift = int(se) - 16383 - 63;
  uint64_t value = 0;
  if (mant == 0) fail("Unsupported AIFF rate");
  if (shift >= 0) {
    if (shift > 19 || mant > (uint64_t(384000) >> shift)) fail("Unsupported AIFF rate");
    value = mant << shift;
  } else {
    int s = -shift;
    if (s >= 64) fail("Unsupported AIFF rate");
    if (mant & ((uint64_t(1) << s) - 1)) fail("Unsupported AIFF rate");  // a fraction
    value = mant >> s;
  }
  if (value < 1 || value > 384000) fail("Unsupported AIFF rate");
  return int64_t(value);
}

Bytes aRateBytes(uint32_t rate) {
  int e = int(std::bit_width(rate)) - 1;  // floor(log2(rate)); rate >= 1
  Bytes out = B16(uint16_t(e + 16383));
  append(out, B32(uint32_t(uint64_t(rate) << (31 - e))));
  append(out, B32(0));
  return out;
}

Bytes aChunk(std::string_view id, View body) {
  Bytes out;
  out.reserve(8 + body.size() + 1);
  append(out, view(id.substr(0, 4)));
  append(out, B32(uint32_t(body.size())));
  append(out, body);
  if (body.size() & 1) out.push_back(0);
  return out;
}

namespace {

// As `aForm` writes the file, into a plan: chunks that are views of the input become ranges.
void formInto(Plan& plan, std::string_view type, const std::vector<View>& chunks) {
  size_t n = 4;
  for (View c : chunks) n += c.size();
  if (n > 0xFFFFFFFFu) fail("不正な AIFF");
  plan.append(view("FORM"));
  plan.append(B32(uint32_t(n)));
  plan.append(view(type.substr(0, 4)));
  for (View c : chunks) plan.append(c);
}

}  // namespace

Bytes aForm(std::string_view type, const std::vector<View>& chunks) {
  size_t n = 4;
  for (View c : chunks) n += c.size();
  if (n > 0xFFFFFFFFu) fail("不正な AIFF");
  Bytes out;
  out.reserve(8 + n);
  append(out, view("FORM"));
  append(out, B32(uint32_t(n)));
  append(out, view(type.substr(0, 4)));
  for (View c : chunks) append(out, c);
  return out;
}

AiffFile aiffParse(View bytes) {
  if (bytes.size() < 12 || str(bytes, 0, 4) != "FORM" ||
      (str(bytes, 8, 4) != "AIFF" && str(bytes, 8, 4) != "AIFC") ||
      uint64_t(be32(bytes, 4)) + 8 != bytes.size())
    fail("不正な AIFF");
  AiffFile f;
  Meta& m = f.meta;
  m.kind = "AIFF";
  m.container = str(bytes, 8, 4);
  std::optional<size_t> comm, ssnd;
  size_t pos = 12;
  while (pos < bytes.size()) {
    if (bytes.size() - pos < 8) fail("破損した AIFF");
    uint64_t n = be32(bytes, pos + 4);
    uint64_t end = pos + 8 + n + (n & 1);
    if (end > bytes.size()) fail("破損した AIFF chunk");
    Chunk c{str(bytes, pos, 4), bytes.subspan(pos + 8, size_t(n)), bytes.subspan(pos, size_t(end - pos))};
    size_t index = f.chunks.size();
    if (c.id == "COMM" && !comm) comm = index;
    if (c.id == "SSND" && !ssnd) ssnd = index;
    if (c.id == "MARK" && !f.mark) f.mark = index;
    if (c.id == "INST" && !f.inst) f.inst = index;
    f.chunks.push_back(std::move(c));
    pos = size_t(end);
  }
  bool aifc = m.container == "AIFC";
  if (!comm || f.chunks[*comm].body.size() < 18 || !ssnd || f.chunks[*ssnd].body.size() < 8)
    fail("COMM/SSND がありません");
  View cb = f.chunks[*comm].body;
  m.channels = be16(cb, 0);
  m.frames = be32(cb, 2);
  m.bits = be16(cb, 6);
  m.rate = aRate(cb, 8);
  // An AIFF-C COMM too short for its compression type names no codec this reader knows.
  bool hasType = !aifc || cb.size() >= 22;
  m.codec = !aifc ? "NONE" : hasType ? str(cb, 18, 4) : "";
  const std::string& codec = m.codec;
  bool codecOk = hasType && (codec == "NONE" || codec == "twos" || codec == "sowt" || isFloatCodec(codec));
  bool bitsOk = m.bits == 8 || m.bits == 16 || m.bits == 24 || m.bits == 32;
  if (!codecOk || !bitsOk || (isFloatCodec(codec) && m.bits != 32) || (m.channels != 1 && m.channels != 2))
    fail("非対応 AIFF-C/PCM 形式");
  View sb = f.chunks[*ssnd].body;
  uint64_t offset = be32(sb, 0);
  uint64_t need = uint64_t(m.frames) * uint64_t(m.channels) * uint64_t(m.bits / 8);
  if (offset > sb.size() - 8 || need > sb.size() - 8 - offset) fail("破損した SSND");
  f.data = sb.subspan(size_t(8 + offset), size_t(need));

  if (f.mark) {
    View mb = f.chunks[*f.mark].body;
    if (mb.size() < 2) fail("破損した MARK");
    uint16_t count = be16(mb, 0);
    size_t p = 2;
    for (uint16_t i = 0; i < count; ++i) {
      if (mb.size() - p < 7) fail("破損した MARK");
      size_t name = mb[p + 6];
      size_t size = 6 + ((1 + name + 1) & ~size_t(1));  // count byte + text, padded to even
      if (size > mb.size() - p) fail("破損した MARK");
      f.markers.push_back({be16(mb, p), be32(mb, p + 2), mb.subspan(p, size)});
      p += size;
    }
  }
  if (f.inst) {
    View ib = f.chunks[*f.inst].body;
    if (ib.size() < kInstSize) fail("破損した INST");
    uint16_t mode = be16(ib, kSustain);
    if (mode != 0) {
      auto begin = findMarker(f.markers, be16(ib, kSustain + 2));
      auto end = findMarker(f.markers, be16(ib, kSustain + 4));
      if (!begin || !end) fail("不正な sustain loop");
      Loop l;
      l.start = f.markers[*begin].pos;
      l.end = f.markers[*end].pos;  // markers sit between frames: the end marker is exclusive
      l.count = 0;
      l.type = mode == kModeBackForth ? 1 : 0;
      m.loop = l;
    }
  }
  return f;
}

Meta aiff(View bytes) { return aiffParse(bytes).meta; }

Plan aiffSavePlan(View bytes, const std::optional<Loop>& loop) {
  AiffFile f = aiffParse(bytes);
  if (loop && !valid("AIFF", f.meta.frames, loop)) fail("不正な AIFF ループ");
  Plan plan(bytes);
  if (!loop && !f.inst) {
    plan.append(bytes);
    return plan;
  }

  // New markers' bytes live here; `markers` then holds views into the file or into this.
  std::vector<Bytes> added;
  added.reserve(2);
  std::vector<Marker> markers = f.markers;
  Bytes inst;
  if (f.inst)
    inst.assign(f.chunks[*f.inst].body.begin(), f.chunks[*f.inst].body.begin() + kInstSize);
  else
    inst = {60, 0, 0, 127, 1, 127, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // Keep whatever an INST longer than the standard 20 bytes carries after them.
  Bytes instTail;
  if (f.inst) instTail.assign(f.chunks[*f.inst].body.begin() + kInstSize, f.chunks[*f.inst].body.end());

  auto markerFor = [&](int64_t position) -> uint16_t {
    for (const Marker& mk : markers)
      if (mk.pos == position) return mk.id;
    for (uint32_t id = 1; id < 32768; ++id) {
      if (findMarker(markers, uint16_t(id))) continue;
      Bytes raw = B16(uint16_t(id));
      append(raw, B32(uint32_t(position)));
      raw.push_back(0);  // empty name
      raw.push_back(0);  // its pad byte
      added.push_back(std::move(raw));
      markers.push_back({uint16_t(id), uint32_t(position), View(added.back())});
      return uint16_t(id);
    }
    fail("MARK ID exhausted");
  };

  uint16_t mode = 0, begin = 0, end = 0;
  if (loop) {
    begin = markerFor(loop->start);
    end = markerFor(loop->end);  // markers sit between frames, so the end marker stands at `end`
    mode = loop->type == 1 ? kModeBackForth : kModeForward;
  }
  std::copy_n(B16(mode).begin(), 2, inst.begin() + kSustain);
  std::copy_n(B16(begin).begin(), 2, inst.begin() + kSustain + 2);
  std::copy_n(B16(end).begin(), 2, inst.begin() + kSustain + 4);
  append(inst, instTail);

  // The marker count is a u16: a list that outgrew it would be written with a wrapped count.
  if (markers.size() > 0xFFFF) fail("MARK ID exhausted");
  Bytes markBody = B16(uint16_t(markers.size()));
  for (const Marker& mk : markers) append(markBody, mk.raw);
  Bytes markChunk = aChunk("MARK", markBody);
  Bytes instChunk = aChunk("INST", inst);

  std::vector<View> chunks;
  chunks.reserve(f.chunks.size() + 2);
  for (size_t i = 0; i < f.chunks.size(); ++i) {
    if (f.mark && i == *f.mark)
      chunks.push_back(markChunk);
    else if (f.inst && i == *f.inst)
      chunks.push_back(instChunk);
    else
      chunks.push_back(f.chunks[i].raw);
  }
  if (!f.mark && !markers.empty()) chunks.push_back(markChunk);
  if (!f.inst) chunks.push_back(instChunk);
  // Every chunk but MARK and INST is a range of the file.
  formInto(plan, f.meta.container, chunks);
  return plan;
}

Bytes aiffSave(View bytes, const std::optional<Loop>& loop) { return assemble(aiffSavePlan(bytes, loop)); }

std::vector<std::vector<float>> aiffDecode(View bytes) {
  aiffParse(bytes);  // the reader's refusals first
  return decodeAll(bytes).channels;
}

Bytes toAIFF(View wavBytes) {
  WavFile w = wavParse(wavBytes);
  const Meta& m = w.meta;
  if (m.bits == 32) fail("AIFF 書き出しは16/24bitを選択してください");
  const Chunk* fmt = nullptr;
  const Chunk* data = nullptr;
  for (const Chunk& c : w.chunks) {
    if (c.id == "fmt " && !fmt) fmt = &c;
    if (c.id == "data" && !data) data = &c;
  }
  View fb = fmt->body;
  uint16_t tag = fb.size() >= 2 ? u16(fb, 0) : 0;
  bool pcm = tag == 1 || (tag == 65534 && fb.size() >= 40 && u16(fb, 18) == m.bits && u32(fb, 24) == 1);
  // The fmt fields must describe whole bytes per sample, as the AIFF sample data will.
  bool shape = fb.size() >= 16 && (m.bits == 8 || m.bits == 16 || m.bits == 24) &&
               u16(fb, 12) == m.channels * (m.bits / 8) && u16(fb, 2) == m.channels;
  if (!pcm || !shape) fail("Unsupported PCM");
  // The AIFF reader takes mono and stereo only; a file it would refuse is never written.
  if (m.channels != 1 && m.channels != 2) fail("非対応 AIFF-C/PCM 形式");
  // The AIFF reader takes integer rates of 1 to 384000 Hz only; a file it would refuse is
  // never written.
  if (m.rate < 1 || m.rate > 384000) fail("Unsupported AIFF rate");
  size_t width = size_t(m.bits / 8);
  size_t frames = data->body.size() / (size_t(m.channels) * width);
  size_t sampleBytes = frames * size_t(m.channels) * width;
  Bytes comm = B16(uint16_t(m.channels));
  append(comm, B32(uint32_t(frames)));
  append(comm, B16(uint16_t(m.bits)));
  append(comm, aRateBytes(uint32_t(m.rate)));
  Bytes commChunk = aChunk("COMM", comm);
  // The SSND chunk is written straight into the file: one copy of the samples, not three.
  uint64_t ssndBody = 8 + uint64_t(sampleBytes);
  uint64_t formSize = 4 + commChunk.size() + 8 + ssndBody + (ssndBody & 1);
  if (formSize > 0xFFFFFFFFu) fail("Unsupported PCM");
  Bytes out;
  out.reserve(size_t(8 + formSize));
  append(out, view("FORM"));
  append(out, B32(uint32_t(formSize)));
  append(out, view("AIFF"));
  append(out, commChunk);
  append(out, view("SSND"));
  append(out, B32(uint32_t(ssndBody)));
  append(out, B32(0));  // offset
  append(out, B32(0));  // block size
  size_t at = out.size();
  append(out, data->body.first(sampleBytes));
  if (width == 1) {
    // 8-bit WAV samples are unsigned and 8-bit AIFF samples signed.
    for (size_t o = at; o < out.size(); ++o) out[o] ^= 0x80;
  } else {
    for (size_t o = at; o < out.size(); o += width) std::reverse(out.data() + o, out.data() + o + width);
  }
  if (ssndBody & 1) out.push_back(0);
  if (m.loop) return aiffSave(out, m.loop);
  return out;
}

}  // namespace sorvinta
