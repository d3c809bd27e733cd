// The export as the conversion dialog does it: the decoded audio rendered at the target rate
// and channel count into a WAV with the loops (scaled to the new rate), then that WAV made into
// the target container. Every input is decoded by the core's decoders, as in the page; the page
// resamples by offline rendering, here the rate changes through the core's windowed-sinc
// `render`.
#include "cli/convert.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>

#include "cli/decode.h"
#include "cli/files.h"
#include "cli/language.h"
#include "core/convert/convert.h"
#include "core/dispatch.h"
#include "core/error.h"
#include "core/formats/aiff.h"
#include "core/formats/flac.h"
#include "vorbis/encoder.h"

namespace sorvinta::cli {

namespace {

constexpr int32_t kBlock = 16384;  // frames per encoder call, as the page's worker feeds them

struct EncoderFree {
  void operator()(Encoder* e) const { encFree(e); }
};

}  // namespace

Bytes vorbisEncode(const std::vector<std::vector<float>>& planes, int64_t rate, float quality) {
  std::random_device rd;
  const auto serial = int32_t(uint32_t(rd()));
  std::unique_ptr<Encoder, EncoderFree> e(encNew(int32_t(rate), int32_t(planes.size()), quality, serial));
  if (!e) fail("内蔵エンコーダーの起動に失敗しました");
  Bytes out;
  auto take = [&] {
    append(out, View(encOutput(e.get()), encOutputSize(e.get())));
    encDrain(e.get());
  };
  take();
  const size_t frames = planes[0].size();
  for (size_t at = 0; at < frames; at += kBlock) {
    const auto n = int32_t(std::min<size_t>(kBlock, frames - at));
    for (size_t c = 0; c < planes.size(); ++c)
      std::copy_n(planes[c].begin() + long(at), n, encBuffer(e.get(), int32_t(c), n));
    if (encWrote(e.get(), n) != 0) fail("エンコードに失敗しました");
    take();
  }
  if (encFinish(e.get()) != 0) fail("エンコードに失敗しました");
  take();
  return out;
}

namespace {

int64_t number(const std::string& option, const std::string& text) {
  int64_t v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() || v < 0)
    throw Usage{option + " needs a whole number, not \"" + text + "\""};
  return v;
}

}  // namespace

int convert(const std::vector<std::string>& args) {
  if (args.size() < 2) throw Usage{"convert needs IN and OUT"};
  const std::string& in = args[0];
  const std::string& out = args[1];
  std::string to;
  std::optional<int64_t> bits;
  int64_t rate = 0, channels = 0;
  float quality = 6;
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (i + 1 >= args.size()) throw Usage{a + " needs a value"};
    const std::string& v = args[++i];
    if (a == "--to") {
      for (char ch : v) to.push_back(char(std::toupper(static_cast<unsigned char>(ch))));
    } else if (a == "--bits") {
      bits = number(a, v);
      if (*bits != 16 && *bits != 24 && *bits != 32) throw Usage{"--bits is 16, 24 or 32"};
    } else if (a == "--rate") {
      rate = number(a, v);
    } else if (a == "--channels") {
      channels = number(a, v);
    } else if (a == "--quality") {
      char* end = nullptr;
      quality = std::strtof(v.c_str(), &end);
      if (v.empty() || *end != '\0' || !(quality >= 0 && quality <= 10)) throw Usage{"--quality is 0 to 10"};
    } else {
      throw Usage{"unknown option " + a};
    }
  }
  if (to.empty()) throw Usage{"convert needs --to wav, aiff, flac or ogg"};

  try {
    std::error_code ec;
    if (std::filesystem::symlink_status(out, ec).type() != std::filesystem::file_type::not_found)
      fail(out + " exists; it is never replaced");
    const Bytes bytes = readFile(in);
    Meta m = audioMeta(bytes);
    if (m.kind == "MP3") m = mp3Decoded(bytes, m);
    // The dialog's 32-bit default becomes 24 for the containers that hold integers only.
    const int want = int(bits.value_or(to == "AIFF" || to == "FLAC" ? 24 : 32));
    // Every limit is checked before the audio is decoded.
    ExportPlan plan = exportPlan(m, to, rate, want, channels);

    DecodedAudio audio = decodeAudio(in, bytes, m);
    std::vector<std::vector<float>>& decoded = audio.channels;
    const int64_t decodedRate = audio.rate;
    if (decoded.empty() || decodedRate != m.rate || decoded.size() != size_t(m.channels))
      fail("デコード結果が一致しないか非対応チャンネル");
    // The length is what the decoder found: audio cut short is converted as far as it goes
    // (decodeAudio said so), not padded with silence, and a header's claim of more frames than
    // the file holds never sizes the buffers below.
    if (int64_t(decoded[0].size()) < m.frames) {
      m.frames = int64_t(decoded[0].size());
      plan = exportPlan(m, to, rate, want, channels);
    }
    AudioView source;
    source.rate = m.rate;
    source.frames = m.frames;
    for (auto& c : decoded) {
      c.resize(size_t(m.frames), 0.0f);
      source.channels.emplace_back(c);
    }
    std::vector<std::vector<float>> planes = render(source, plan.channels, plan.rate, plan.frames);
    decoded.clear();
    AudioView target;
    target.rate = plan.rate;
    target.frames = plan.frames;
    for (const auto& c : planes) target.channels.emplace_back(c);

    std::vector<Loop> loops = m.kind == "WAV" ? m.loops : std::vector<Loop>{};
    if (m.kind != "WAV" && m.loop) loops.push_back(*m.loop);
    for (Loop& l : loops)
      if (!isCount(m.kind)) l.count = 0;
    loops = exportLoops(loops, m.rate, plan.rate, plan.frames);

    Bytes result;
    if (plan.format == "OGG") {
      const std::string tag = (m.kind == "OGG" || m.kind == "FLAC") && m.loop ? m.loop->tag : "length";
      const Bytes ogg = vorbisEncode(planes, plan.rate, quality);
      result = encFinish(ogg, plan.frames, plan.rate,
                         loops.empty() ? std::nullopt : std::optional<Loop>(loops.front()), tag);
    } else {
      Bytes w = exportWav(target, plan.frames, plan.bits, loops);
      if (plan.format == "AIFF")
        result = toAIFF(w);
      else if (plan.format == "FLAC")
        result = toFLAC(w);
      else
        result = std::move(w);
    }
    // What reaches the disk is read once more with the reader of its kind.
    if (audioMeta(result).frames != plan.frames) fail("書き出し検証に失敗しました");
    createFile(out, result);
  } catch (const Error& e) {
    std::cerr << "sorvinta-cli: " << spoken(e.what()) << '\n';
    return 1;
  }
  return 0;
}

}  // namespace sorvinta::cli
