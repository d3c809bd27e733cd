// FLAC by libFLAC's stream decoder, reading through the source. libFLAC sizes its buffers from
// the block size (at most 65535 frames), never from the total the STREAMINFO block claims.
#include <FLAC/stream_decoder.h>

#include <cmath>

#include "core/decode/decoder.h"
#include "core/error.h"

namespace sorvinta::decode {
namespace {

struct FlacDelete {
  void operator()(FLAC__StreamDecoder* d) const { FLAC__stream_decoder_delete(d); }
};

class FlacDecoder final : public Decoder {
 public:
  explicit FlacDecoder(Source& source) : reader_(source) {}

  // Reads the metadata up to the first frame; the info is that of STREAMINFO.
  void open() {
    dec_.reset(FLAC__stream_decoder_new());
    if (!dec_) throw std::bad_alloc();
    if (FLAC__stream_decoder_init_stream(dec_.get(), &FlacDecoder::readCb, nullptr, nullptr, nullptr, nullptr,
                                         &FlacDecoder::writeCb, &FlacDecoder::metaCb, &FlacDecoder::errorCb,
                                         this) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
      fail("FLAC のデコードを開始できません");
    if (!FLAC__stream_decoder_process_until_end_of_metadata(dec_.get()) || !haveInfo_)
      fail("FLAC の STREAMINFO がありません");
    begin(info_);
  }

 private:
  bool more() override {
    if (stopped_) return false;
    wrote_ = false;
    while (!wrote_) {
      const bool ok = FLAC__stream_decoder_process_single(dec_.get());
      const FLAC__StreamDecoderState s = FLAC__stream_decoder_get_state(dec_.get());
      // A frame lost to damage (its sync or CRC) ends the audio where the damage starts, so
      // every frame handed out stands where the file has it.
      if (errors_ > 0) cut_ = true;
      if (errors_ > 0 || !ok || s == FLAC__STREAM_DECODER_END_OF_STREAM ||
          s == FLAC__STREAM_DECODER_ABORTED) {
        stopped_ = true;
        return wrote_;
      }
    }
    return true;
  }

  static FLAC__StreamDecoderReadStatus readCb(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                              void* self) {
    auto* d = static_cast<FlacDecoder*>(self);
    const size_t got = d->reader_.read(d->pos_, std::span<uint8_t>(buffer, *bytes));
    d->pos_ += got;
    *bytes = got;
    return got == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                    : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
  }

  static FLAC__StreamDecoderWriteStatus writeCb(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                const FLAC__int32* const buffer[], void* self) {
    auto* d = static_cast<FlacDecoder*>(self);
    if (frame->header.channels != uint32_t(d->info_.channels) ||
        frame->header.sample_rate != uint32_t(d->info_.rate)) {
      d->cut_ = true;
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    const double scale = std::ldexp(1.0, -int(frame->header.bits_per_sample) + 1);
    d->put(frame->header.blocksize, [&](size_t c, size_t i) { return float(double(buffer[c][i]) * scale); });
    d->wrote_ = true;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }

  static void metaCb(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* self) {
    auto* d = static_cast<FlacDecoder*>(self);
    if (m->type != FLAC__METADATA_TYPE_STREAMINFO || d->haveInfo_) return;
    d->info_.kind = "FLAC";
    d->info_.rate = m->data.stream_info.sample_rate;
    d->info_.channels = m->data.stream_info.channels;
    d->info_.expectedFrames = int64_t(m->data.stream_info.total_samples);
    d->haveInfo_ = true;
  }

  static void errorCb(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* self) {
    static_cast<FlacDecoder*>(self)->errors_++;
  }

  SourceReader reader_;
  std::unique_ptr<FLAC__StreamDecoder, FlacDelete> dec_;
  uint64_t pos_ = 0;
  bool haveInfo_ = false;
  bool wrote_ = false, stopped_ = false;
  int errors_ = 0;
};

}  // namespace

std::unique_ptr<Decoder> flac(Source& source) {
  auto d = std::make_unique<FlacDecoder>(source);
  d->open();
  return d;
}

}  // namespace sorvinta::decode
