/*
 * Builds 32-bit float WAV files from decoded audio, either whole or cut to ranges. Both paths that
 * take an entry first require the audio to agree with its Meta, then check the size limit, and
 * only then let floatWav allocate and interleave the samples. A loop goes in last, by passing the
 * finished file through wavSave.
 */
#include "core/edit/float_wav.h"

#include "core/edit/bits.h"
#include "core/error.h"
#include "core/formats/wav.h"

namespace sorvinta {

namespace {

// The decoded audio is the entry's own: same rate, length and channels, and mono or stereo.
bool matches(const Meta& meta, const AudioView& audio) {
  // Refusing an empty channel list also keeps the size checks below from dividing by zero.
  if (audio.rate != meta.rate || audio.frames != meta.frames ||
      int64_t(audio.channels.size()) != meta.channels || audio.channels.empty() || audio.channels.size() > 2)
    return false;
  // A longer span is accepted, but a shorter one would be read past its end, since floatWav
  // indexes without checking.
  for (std::span<const float> c : audio.channels)
    if (int64_t(c.size()) < audio.frames) return false;
  return true;
}

}  // namespace

Bytes floatWav(const AudioView& audio, const std::vector<Range>& ranges) {
  const size_t channels = audio.channels.size(), align = channels * 4;
  uint64_t frames = 0;
  for (const Range& r : ranges) frames += uint64_t(r.y - r.x);
  const uint64_t dataSize = frames * align;
  Bytes fmt;
  for (uint16_t v : {uint16_t(3), uint16_t(channels)}) append(fmt, Bytes{uint8_t(v), uint8_t(v >> 8)});
  append(fmt, word(uint32_t(audio.rate)));
  append(fmt, word(uint32_t(uint64_t(audio.rate) * align)));
  for (uint16_t v : {uint16_t(align), uint16_t(32)}) append(fmt, Bytes{uint8_t(v), uint8_t(v >> 8)});

  Bytes out;
  out.reserve(size_t(12 + 24 + 12 + 8 + dataSize));
  append(out, view("RIFF"));
  // "WAVE", the 24-byte "fmt ", the 12-byte "fact" and the "data" header precede the samples: 10
  // stereo frames give 48 + 80 = 128. The data size is a multiple of 4, so no pad byte is needed.
  append(out, word(uint32_t(4 + 24 + 12 + 8 + dataSize)));
  append(out, view("WAVE"));
  append(out, chunk("fmt ", fmt));
  append(out, chunk("fact", word(uint32_t(frames))));
  append(out, view("data"));
  append(out, word(uint32_t(dataSize)));
  size_t at = out.size();
  out.resize(at + size_t(dataSize));
  uint8_t* p = out.data() + at;
  for (const Range& r : ranges)
    for (int64_t i = r.x; i < r.y; ++i)
      for (size_t c = 0; c < channels; ++c, p += 4) {
        // The bit pattern is stored low byte first, without scaling or clamping, so samples beyond
        // ±1 survive.
        const uint32_t u = floatBits(audio.channels[c][size_t(i)]);
        p[0] = uint8_t(u), p[1] = uint8_t(u >> 8), p[2] = uint8_t(u >> 16), p[3] = uint8_t(u >> 24);
      }
  return out;
}

EditResult cutOggToWav(const Meta& meta, const std::optional<Loop>& loop, const AudioView* audio, double a,
                       double b, bool keep) {
  if (!audio) fail("音声の読み込み完了後にお試しください");
  if (!matches(meta, *audio))
    fail(
        "デコード結果のサンプル数・レートが一致しないか、モノラル・ステレオ以外のため安全にカットできません");
  const std::vector<Range> ranges = cutRanges(meta.frames, a, b, keep);
  EditResult r;
  for (const Range& g : ranges) r.frames += g.y - g.x;
  // Dividing the limit avoids an overflowing product; stereo allows 524288000 / 8 = 65536000
  // frames.
  if (uint64_t(r.frames) > kEditLimit / (audio->channels.size() * 4)) fail("書き出しサイズが大きすぎます");
  if (loop) {
    for (Loop l : cutLoops({*loop}, ranges)) {
      l.count = 0;
      l.type = 0;
      r.loops.push_back(l);
    }
  }
  r.bytes = floatWav(*audio, ranges);
  // One loop went in, so at most one comes out; if the cut removed it, the file gets no loop.
  if (!r.loops.empty()) r.bytes = wavSave(r.bytes, r.loops.front());
  r.dropped = {"元形式のメタデータ（ループ以外）"};
  return r;
}

Bytes fxO(const Meta& meta, const std::optional<Loop>& loop, const AudioView* audio) {
  if (!audio || !matches(meta, *audio)) fail("デコード結果が一致しないか非対応チャンネル");
  if (uint64_t(meta.frames) > kEditLimit / (audio->channels.size() * 4)) fail("音声が大きすぎます");
  Bytes out = floatWav(*audio, {{0, meta.frames}});
  if (!loop) return out;
  Loop l = *loop;
  l.type = 0;
  l.cue = 0;
  l.fraction = 0;
  return wavSave(out, l);
}

}  // namespace sorvinta
