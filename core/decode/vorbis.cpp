// Ogg Vorbis by vorbisfile, reading through the source (seekable, so the length is the last
// page's position). A file cut short ends in a page that is not whole, or its last page does
// not close the stream.
#include <vorbis/vorbisfile.h>

#include <cstdio>

#include "core/decode/decoder.h"
#include "core/error.h"

namespace sorvinta::decode {
namespace {

class VorbisDecoder final : public Decoder {
 public:
  explicit VorbisDecoder(Source& source) : reader_(source) {}
  ~VorbisDecoder() override {
    if (open_) ov_clear(&vf_);
  }
  VorbisDecoder(const VorbisDecoder&) = delete;
  VorbisDecoder& operator=(const VorbisDecoder&) = delete;

  void open() {
    const ov_callbacks cb{&VorbisDecoder::readCb, &VorbisDecoder::seekCb, nullptr, &VorbisDecoder::tellCb};
    if (ov_open_callbacks(this, &vf_, nullptr, 0, cb) != 0) fail("Ogg Vorbis として読めません");
    open_ = true;
    const vorbis_info* vi = ov_info(&vf_, -1);
    if (!vi || vi->channels < 1) fail("Ogg Vorbis として読めません");
    DecodeInfo info;
    info.kind = "OGG";
    info.rate = vi->rate;
    info.channels = vi->channels;
    const ogg_int64_t total = ov_pcm_total(&vf_, -1);
    info.expectedFrames = total > 0 ? int64_t(total) : 0;
    begin(info);
    cut_ = !closed();
  }

 private:
  bool more() override {
    for (;;) {
      float** pcm = nullptr;
      int section = 0;
      const long n = ov_read_float(&vf_, &pcm, 4096, &section);
      if (n == OV_HOLE) {  // a gap in the pages: the audio ends where it was whole
        cut_ = true;
        return false;
      }
      if (n < 0) fail("Ogg Vorbis のデコードに失敗しました");
      if (n == 0) return false;
      // A chained stream of another shape is not this file's audio.
      const vorbis_info* vi = ov_info(&vf_, section);
      if (!vi || vi->channels != info_.channels || vi->rate != info_.rate) return false;
      put(size_t(n), [&](size_t c, size_t i) { return pcm[c][i]; });
      return true;
    }
  }

  // Whether the file ends with a whole page that closes its stream.
  bool closed() {
    const uint64_t size = reader_.size();
    const uint64_t from = size > 65536 + 27 ? size - 65536 - 27 : 0;
    Bytes tail(size_t(size - from));
    reader_.read(from, tail);
    for (size_t i = tail.size() >= 27 ? tail.size() - 27 : 0;; --i) {
      if (tail[i] == 'O' && str(tail, i, 4) == "OggS" && i + 27 <= tail.size()) {
        const size_t segs = tail[i + 26];
        if (i + 27 + segs <= tail.size()) {
          size_t len = 27 + segs;
          for (size_t k = 0; k < segs; ++k) len += tail[i + 27 + k];
          if (i + len == tail.size()) return (tail[i + 5] & 4) != 0;
        }
      }
      if (i == 0) return false;
    }
  }

  static size_t readCb(void* ptr, size_t size, size_t count, void* self) {
    auto* d = static_cast<VorbisDecoder*>(self);
    if (size == 0) return 0;
    const size_t got = d->reader_.read(d->pos_, std::span<uint8_t>(static_cast<uint8_t*>(ptr), size * count));
    d->pos_ += got;
    return got / size;
  }
  static int seekCb(void* self, ogg_int64_t offset, int whence) {
    auto* d = static_cast<VorbisDecoder*>(self);
    const int64_t base = whence == SEEK_SET   ? 0
                         : whence == SEEK_CUR ? int64_t(d->pos_)
                                              : int64_t(d->reader_.size());
    const int64_t to = base + offset;
    if (to < 0) return -1;
    d->pos_ = uint64_t(to);
    return 0;
  }
  static long tellCb(void* self) { return long(static_cast<VorbisDecoder*>(self)->pos_); }

  SourceReader reader_;
  OggVorbis_File vf_{};
  bool open_ = false;
  uint64_t pos_ = 0;
};

}  // namespace

std::unique_ptr<Decoder> vorbis(Source& source) {
  auto d = std::make_unique<VorbisDecoder>(source);
  d->open();
  return d;
}

}  // namespace sorvinta::decode
