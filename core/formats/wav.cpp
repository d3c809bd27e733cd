#include "core/formats/wav.h"

#include <cmath>

#include "core/error.h"
#include "core/text.h"

namespace sorvinta {

namespace {

constexpr size_t kSmplHeader = 36;
constexpr size_t kLoopRecord = 24;

// The caller must have checked that 24 bytes are present at `o`. The end is widened before 1 is
// added, so a stored 0xFFFFFFFF becomes 4294967296 instead of wrapping to 0.
Loop readRecord(View body, size_t o, int64_t multi) {
  Loop l;
  l.cue = u32(body, o);
  l.type = u32(body, o + 4);
  l.start = u32(body, o + 8);
  l.end = int64_t(u32(body, o + 12)) + 1;
  l.fraction = u32(body, o + 16);
  l.count = u32(body, o + 20);
  l.multi = multi;
  return l;
}

}  // namespace

namespace {

WavFile parse(View bytes, bool records) {
  const uint64_t riffEnd = bytes.size() < 12 ? 0 : uint64_t(u32(bytes, 4)) + 8;
  if (bytes.size() < 12 || str(bytes, 0, 4) != "RIFF" || str(bytes, 8, 4) != "WAVE" || riffEnd < bytes.size())
    fail("通常の RIFF/WAVE のみ対応");
  WavFile f;
  std::optional<View> fmt, data;
  size_t pos = 12;
  while (pos < bytes.size()) {
    if (bytes.size() - pos < 8) fail("破損したチャンク");
    uint64_t n = u32(bytes, pos + 4);
    uint64_t end = pos + 8 + n + (n & 1);
    // A copy cut short in its samples: the data chunk runs past the end of the file and is
    // read as far as it goes.
    if (pos + 8 + n > bytes.size() && str(bytes, pos, 4) == "data") {
      f.cut = true;
      n = bytes.size() - pos - 8;
      end = bytes.size();
    }
    if (end > bytes.size()) fail("破損したチャンク");
    Chunk c{str(bytes, pos, 4), bytes.subspan(pos + 8, size_t(n)), bytes.subspan(pos, size_t(end - pos))};
    // The first fmt counts, as in other readers; the last data holds the samples.
    if (c.id == "fmt " && !fmt) fmt = c.body;
    if (c.id == "data") data = c.body;
    if (c.id == "smpl") {
      if (f.smpl) fail("複数 smpl チャンクは非対応");
      f.smpl = f.chunks.size();
    }
    f.chunks.push_back(std::move(c));
    pos = size_t(end);
  }
  if (riffEnd != bytes.size() && !f.cut) fail("通常の RIFF/WAVE のみ対応");
  if (!fmt || fmt->size() < 16 || !data) fail("fmt/data がありません");
  View fb = *fmt;
  uint16_t tag = u16(fb, 0);
  uint32_t rate = u32(fb, 4);
  uint16_t align = u16(fb, 12);
  if (rate == 0 || align == 0 || (tag != 1 && tag != 3 && tag != 65534)) fail("非対応 WAV 形式");
  Meta& m = f.meta;
  m.kind = "WAV";
  m.channels = u16(fb, 2);
  m.rate = rate;
  m.bits = u16(fb, 14);
  // A frame is a whole number of bytes per sample for every channel; a block align that says
  // otherwise does not set the count (as other readers count it).
  const uint64_t frame = uint64_t(m.channels) * uint64_t((m.bits + 7) / 8);
  m.frames = int64_t(data->size() / (frame > 0 ? frame : align));
  f.fmt = fb;
  f.data = *data;
  if (f.smpl) {
    View b = f.chunks[*f.smpl].body;
    if (b.size() < kSmplHeader) fail("破損した smpl");
    uint32_t count = u32(b, 28);
    if (count > (b.size() - kSmplHeader) / kLoopRecord) fail("破損した smpl");
    f.records = count;
    if (records) {
      m.loops.reserve(count);  // held by the chunk's bytes, so a count that size is really there
      for (uint32_t i = 0; i < count; ++i)
        m.loops.push_back(readRecord(b, kSmplHeader + size_t(i) * kLoopRecord, count));
    }
    if (count > 0) {
      Loop first = readRecord(b, kSmplHeader, count);
      first.cue = 0;
      first.fraction = 0;
      m.loop = first;
    }
  }
  return f;
}

}  // namespace

WavFile wavParse(View bytes) { return parse(bytes, true); }

WavFile wavParseLean(View bytes) { return parse(bytes, false); }

Loop wavRecord(const WavFile& f, size_t i) {
  if (!f.smpl || i >= f.records) fail("破損した smpl");
  return readRecord(f.chunks[*f.smpl].body, kSmplHeader + i * kLoopRecord, int64_t(f.records));
}

Meta wav(View bytes) { return wavParse(bytes).meta; }

// `id` must have at least four characters; extra ones are cut off. The size field leaves out the
// pad byte.
Bytes chunk(std::string_view id, View body) {
  Bytes out;
  out.reserve(8 + body.size() + 1);
  append(out, view(id.substr(0, 4)));
  append(out, word(uint32_t(body.size())));
  append(out, body);
  if (body.size() & 1) out.push_back(0);
  return out;
}

namespace {

// As `riff` writes the file, into a plan: chunks that are views of the input become ranges.
void riffInto(Plan& plan, const std::vector<View>& chunks) {
  size_t n = 4;
  for (View c : chunks) n += c.size();
  if (n > 0xFFFFFFFFu) fail("不正な WAV ループ");
  plan.append(view("RIFF"));
  plan.append(word(uint32_t(n)));
  plan.append(view("WAVE"));
  for (View c : chunks) plan.append(c);
}

}  // namespace

Bytes riff(const std::vector<View>& chunks) {
  size_t n = 4;
  for (View c : chunks) n += c.size();
  if (n > 0xFFFFFFFFu) fail("不正な WAV ループ");
  Bytes out;
  out.reserve(8 + n);
  append(out, view("RIFF"));
  append(out, word(uint32_t(n)));
  append(out, view("WAVE"));
  for (View c : chunks) append(out, c);
  return out;
}

Plan wavSavePlan(View bytes, const std::optional<Loop>& loop, const std::vector<Loop>* loops,
                 size_t loopIndex) {
  WavFile f = wavParse(bytes);
  const Meta& m = f.meta;
  // A new smpl chunk would follow samples whose chunk claims the bytes after them.
  if (f.cut) fail("途中で切れた WAV にはループを保存できません");
  // The edited record keeps what the loop form does not carry: its cue point id and fraction.
  auto overlay = [&](Loop rec) {
    rec.start = loop->start;
    rec.end = loop->end;
    rec.count = loop->count;
    rec.type = loop->type;
    return rec;
  };
  std::vector<Loop> list;
  if (loops) {
    list = *loops;
    if (loop) {
      if (loopIndex < list.size())
        list[loopIndex] = overlay(list[loopIndex]);
      else
        list.push_back(*loop);
    } else if (!list.empty() && loopIndex < list.size()) {
      list.erase(list.begin() + std::ptrdiff_t(loopIndex));
    }
  } else if (loop) {
    list.push_back(m.loops.empty() ? *loop : overlay(m.loops[0]));
    for (size_t i = 1; i < m.loops.size(); ++i) list.push_back(m.loops[i]);
  }
  for (const Loop& l : list)
    if (!valid("WAV", m.frames, l)) fail("不正な WAV ループ");
  Plan plan(bytes);
  if (!f.smpl && list.empty()) {
    plan.append(bytes);
    return plan;
  }

  View old = f.smpl ? f.chunks[*f.smpl].body : View{};
  Bytes body;
  if (f.smpl) {
    body.assign(old.begin(), old.begin() + kSmplHeader);
  } else {
    body.assign(kSmplHeader, 0);
    put(body, 8, uint32_t(roundHalfUp(1e9 / double(m.rate))));
    put(body, 12, 60);
  }
  put(body, 28, uint32_t(list.size()));
  for (const Loop& l : list) {
    append(body, word(l.cue));
    append(body, word(uint32_t(l.type)));
    append(body, word(uint32_t(l.start)));
    append(body, word(uint32_t(l.end - 1)));
    append(body, word(l.fraction));
    append(body, word(uint32_t(l.count)));
  }
  if (f.smpl) append(body, old.subspan(kSmplHeader + m.loops.size() * kLoopRecord));
  Bytes smpl = chunk("smpl", body);

  std::vector<View> chunks;
  chunks.reserve(f.chunks.size() + 1);
  for (size_t i = 0; i < f.chunks.size(); ++i)
    chunks.push_back(f.smpl && i == *f.smpl ? View(smpl) : f.chunks[i].raw);
  if (!f.smpl) chunks.push_back(smpl);
  // Every chunk but smpl is a range of the file.
  riffInto(plan, chunks);
  return plan;
}

Bytes wavSave(View bytes, const std::optional<Loop>& loop, const std::vector<Loop>* loops, size_t loopIndex) {
  return assemble(wavSavePlan(bytes, loop, loops, loopIndex));
}

}  // namespace sorvinta
