#include "cli/mp3_decode.h"

#include <mpg123.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/error.h"
#include "core/formats/mp3.h"

namespace sorvinta::cli {

namespace {
struct HandleDeleter {
  void operator()(mpg123_handle* h) const {
    mpg123_close(h);
    mpg123_delete(h);
  }
};
using Handle = std::unique_ptr<mpg123_handle, HandleDeleter>;

[[noreturn]] void decodeFail(mpg123_handle* h, int code) {
  fail(std::string("MP3 decoding failed: ") + (h ? mpg123_strerror(h) : mpg123_plain_strerror(code)));
}

Decoded decode(View bytes, bool keepSamples) {
#if MPG123_API_VERSION < 46
  static const int initialised = mpg123_init();
  (void)initialised;
#endif
  int err = MPG123_OK;
  Handle h(mpg123_new(nullptr, &err));
  if (!h) decodeFail(nullptr, err);
  // Quiet, so errors come back as values only. Without Frankenstein streams the decoder ends
  // where a frame of another layer, rate or channel count follows inside the stream, instead
  // of adding that frame's samples (at its own rate) to the stream's, and it ends where a LAME
  // tag says.
  mpg123_param(h.get(), MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_NO_FRANKENSTEIN, 0);
  // Samples are kept as 32-bit float at the stream's own rate and channel count; a count alone
  // takes whatever output the library prefers.
  if (keepSamples) {
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    mpg123_format_none(h.get());
    for (size_t k = 0; k < rateCount; ++k)
      if (mpg123_format(h.get(), rates[k], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32) != MPG123_OK)
        decodeFail(h.get(), 0);
  }
  if (mpg123_open_feed(h.get()) != MPG123_OK) decodeFail(h.get(), 0);
  // The stream's own frames of audio: frames of other streams before or after it are not the
  // file's audio, and a VBRI information frame (which libmpg123 does not know) is no audio.
  Mp3Stream stream = mp3Stream(bytes);
  View fed = bytes.subspan(stream.audio, stream.end - stream.audio);
  if (mpg123_feed(h.get(), fed.data(), fed.size()) != MPG123_OK) decodeFail(h.get(), 0);
  Decoded d;
  size_t frameBytes = 0;  // one sample of every channel in the output format
  for (;;) {
    off_t num = 0;
    unsigned char* audio = nullptr;
    size_t size = 0;
    int r = mpg123_decode_frame(h.get(), &num, &audio, &size);
    if (r == MPG123_NEW_FORMAT) {
      long rate = 0;
      int channels = 0, encoding = 0;
      mpg123_getformat(h.get(), &rate, &channels, &encoding);
      d.rate = rate;
      d.channels = channels;
      frameBytes = size_t(channels) * size_t(mpg123_encsize(encoding));
      if (keepSamples) d.samples.resize(size_t(channels));
      continue;
    }
    if (r == MPG123_OK) {
      if (frameBytes == 0) continue;
      const size_t nc = size_t(d.channels), n = size / frameBytes;
      if (keepSamples) {
        for (size_t i = 0; i < n; ++i)
          for (size_t c = 0; c < nc; ++c) {
            float v;
            std::memcpy(&v, audio + (i * nc + c) * sizeof(float), sizeof v);
            d.samples[c].push_back(v);
          }
      }
      d.frames += int64_t(n);
      continue;
    }
    // Everything fed was decoded, or the stream ended before the bytes did.
    if (r == MPG123_NEED_MORE || r == MPG123_DONE) break;
    decodeFail(h.get(), r);
  }
  if (d.rate == 0) fail("MP3 decoding failed: no audio frames");
  return d;
}
}  // namespace

Decoded mp3Decode(View bytes) { return decode(bytes, false); }

Decoded mp3Samples(View bytes) { return decode(bytes, true); }

}  // namespace sorvinta::cli
