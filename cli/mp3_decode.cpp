#include "cli/mp3_decode.h"

#include <mpg123.h>

#include <memory>
#include <string>

#include "core/error.h"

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
  // Keep the stream's own format; quiet, so errors come back as values only.
  mpg123_param(h.get(), MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  if (mpg123_open_feed(h.get()) != MPG123_OK) decodeFail(h.get(), 0);
  if (mpg123_feed(h.get(), bytes.data(), bytes.size()) != MPG123_OK) decodeFail(h.get(), 0);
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
    if (r == MPG123_NEED_MORE || r == MPG123_DONE) break;  // the whole file was fed
    decodeFail(h.get(), r);
  }
  if (d.rate == 0) fail("MP3 decoding failed: no audio frames");
  return d;
}

}  // namespace sorvinta::cli
