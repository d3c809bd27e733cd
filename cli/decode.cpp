/*
 * Turns a whole audio file into one float vector per channel plus its rate, choosing the decoder
 * by the kind already read into the metadata. WAV, AIFF and MP3 are decoded from the bytes in
 * memory, while every other kind makes libsndfile open the path again.
 */
#include "cli/decode.h"

#include <sndfile.h>

#include <memory>

#include "cli/mp3_decode.h"
#include "core/convert/convert.h"
#include "core/error.h"
#include "core/formats/aiff.h"

namespace sorvinta::cli {
namespace {

struct SndClose {
  void operator()(SNDFILE* f) const { sf_close(f); }
};

DecodedAudio sndDecode(const std::string& path) {
  SF_INFO info{};
  std::unique_ptr<SNDFILE, SndClose> f(sf_open(path.c_str(), SFM_READ, &info));
  // With no handle to ask, the null argument fetches the reason of the failed open.
  if (!f) fail(std::string("cannot decode: ") + sf_strerror(nullptr));
  DecodedAudio d;
  d.rate = info.samplerate;
  const auto channels = size_t(info.channels);
  std::vector<float> inter(size_t(info.frames) * channels);
  const auto got = size_t(sf_readf_float(f.get(), inter.data(), info.frames));
  d.channels.assign(channels, std::vector<float>(got));
  // libsndfile delivers interleaved frames: with 2 channels, frame 3 sits at inter[6] and
  // inter[7].
  for (size_t i = 0; i < got; ++i)
    for (size_t c = 0; c < channels; ++c) d.channels[c][i] = inter[i * channels + c];
  return d;
}

}  // namespace

DecodedAudio decodeAudio(const std::string& path, View bytes, const Meta& meta) {
  if (meta.kind == "WAV") return {wavDecode(bytes), meta.rate};
  if (meta.kind == "AIFF") return {aiffDecode(bytes), meta.rate};
  if (meta.kind == "MP3") {
    Decoded d = mp3Samples(bytes);
    return {std::move(d.samples), d.rate};
  }
  return sndDecode(path);
}

}  // namespace sorvinta::cli
