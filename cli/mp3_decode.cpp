#include "cli/mp3_decode.h"

#include <mpg123.h>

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
}  // namespace

Decoded mp3Decode(View bytes) {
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
  if (mpg123_open_feed(h.get()) != MPG123_OK) decodeFail(h.get(), 0);
  // The stream's own frames of audio: frames of other streams before or after it are not the
  // file's audio, and a VBRI information frame (which libmpg123 does not know) is no audio.
  Mp3Stream stream = mp3Stream(bytes);
  View fed = bytes.subspan(stream.audio, stream.end - stream.audio);
  if (mpg123_feed(h.get(), fed.data(), fed.size()) != MPG123_OK) decodeFail(h.get(), 0);
  Decoded d;
  int64_t sampleBytes = 0;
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
      sampleBytes = int64_t(channels) * mpg123_encsize(encoding);
      continue;
    }
    if (r == MPG123_OK) {
      if (sampleBytes > 0) d.frames += int64_t(size) / sampleBytes;
      continue;
    }
    // Everything fed was decoded, or the stream ended before the bytes did.
    if (r == MPG123_NEED_MORE || r == MPG123_DONE) break;
    decodeFail(h.get(), r);
  }
  if (d.rate == 0) fail("MP3 decoding failed: no audio frames");
  return d;
}

}  // namespace sorvinta::cli
