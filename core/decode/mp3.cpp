// MP3 by libmpg123, gapless: the encoder delay and padding a LAME/Xing header records are
// removed, so the frames are those `mpg123 --gapless`, libsndfile and ffmpeg give. The decoder
// is fed the stream the MP3 reader finds (junk, a VBRI frame and frames of another stream
// around it are no audio), a window at a time.
#include "core/formats/mp3.h"

#include <mpg123.h>

#include <cstring>

#include "core/decode/decoder.h"
#include "core/error.h"

namespace sorvinta::decode {
namespace {

struct HandleDelete {
  void operator()(mpg123_handle* h) const {
    mpg123_close(h);
    mpg123_delete(h);
  }
};

[[noreturn]] void mpgFail(mpg123_handle* h) {
  fail(std::string("MP3 のデコードに失敗しました: ") + (h ? mpg123_strerror(h) : "libmpg123"));
}

class Mp3Decoder final : public Decoder {
 public:
  explicit Mp3Decoder(Source& source) : reader_(source) {}

  void open() {
    stream_ = mp3Stream(reader_);
#if MPG123_API_VERSION < 46
    static const int initialised = mpg123_init();
    (void)initialised;
#endif
    int err = MPG123_OK;
    h_.reset(mpg123_new(nullptr, &err));
    if (!h_) mpgFail(nullptr);
    // Quiet, so errors come back as values only; gapless; without Frankenstein streams the
    // decoder ends where a frame of another layer, rate or channel count follows.
    mpg123_param(h_.get(), MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS | MPG123_NO_FRANKENSTEIN, 0);
    mpg123_format_none(h_.get());
    if (mpg123_format(h_.get(), long(stream_.rate), stream_.channels == 1 ? MPG123_MONO : MPG123_STEREO,
                      MPG123_ENC_FLOAT_32) != MPG123_OK ||
        mpg123_open_feed(h_.get()) != MPG123_OK)
      mpgFail(h_.get());
    at_ = stream_.audio;
    DecodeInfo info;
    info.kind = "MP3";
    info.rate = stream_.rate;
    info.channels = stream_.channels;
    begin(info);
    cut_ = stream_.cut;
  }

 private:
  static constexpr size_t kFeed = 64 * 1024;

  bool more() override {
    for (;;) {
      off_t num = 0;
      unsigned char* audio = nullptr;
      size_t size = 0;
      const int r = mpg123_decode_frame(h_.get(), &num, &audio, &size);
      if (r == MPG123_NEW_FORMAT) {
        long rate = 0;
        int channels = 0, encoding = 0;
        mpg123_getformat(h_.get(), &rate, &channels, &encoding);
        if (rate != info_.rate || channels != info_.channels) mpgFail(h_.get());
        // The length the LAME/Xing header gives, the delay and padding removed.
        const off_t length = mpg123_length(h_.get());
        if (length > 0) info_.expectedFrames = int64_t(length);
        continue;
      }
      if (r == MPG123_OK) {
        const size_t nc = size_t(info_.channels), n = size / (nc * sizeof(float));
        if (n == 0) continue;
        put(n, [&](size_t c, size_t i) {
          float v;
          std::memcpy(&v, audio + (i * nc + c) * sizeof(float), sizeof v);
          return v;
        });
        return true;
      }
      if (r == MPG123_DONE) return false;
      if (r != MPG123_NEED_MORE) mpgFail(h_.get());
      if (at_ >= stream_.end) return false;
      const size_t n = std::min(kFeed, stream_.end - at_);
      View v = reader_.at(at_, n);
      if (v.empty()) return false;
      if (mpg123_feed(h_.get(), v.data(), v.size()) != MPG123_OK) mpgFail(h_.get());
      at_ += v.size();
    }
  }

  SourceReader reader_;
  std::unique_ptr<mpg123_handle, HandleDelete> h_;
  Mp3Stream stream_;
  size_t at_ = 0;
};

}  // namespace

std::unique_ptr<Decoder> mp3(Source& source) {
  auto d = std::make_unique<Mp3Decoder>(source);
  d->open();
  return d;
}

}  // namespace sorvinta::decode
