// The core's decoders for the page: one Decoder per file, reading the page's file through its
// source and handing out planar float frames a block at a time.
//
//   const dec = new core.Decoder(source)
//       source: { size: Number (bytes), readInto(offset: Number, dst: Uint8Array): Number }
//       readInto copies the file's bytes from `offset` into `dst` (a view into the module's
//       memory, valid only during the call) and answers how many it copied.
//   dec.info()      → {ok: {kind, rate, channels, expectedFrames}} or {error: message}
//                     expectedFrames is the header's length, 0 when the file does not say; a
//                     file no decoder takes (no audio file, an empty file) is the error.
//   dec.decode(max) → {ok: n} or {error: message}: n frames (n ≤ max, n ≤ 65536) decoded into
//                     the decoder's block; 0 at the end of the audio.
//   dec.channel(k)  → Float32Array view into the module's memory holding the last block's n
//                     frames of channel k; valid until the next call into the module (copy it).
//   dec.status()    → {framesRead, expectedFrames, truncated}: truncated when the audio ended
//                     before expectedFrames, or inside a frame, page or chunk.
//   dec.delete()
//
// info() and decode() answer {ok} or {error} as every binding does (page/formats/core.js
// unwraps them); no C++ exception reaches JavaScript. info() opens the file, so the
// constructor itself never fails.
#include <emscripten/bind.h>

#include <memory>

#include "core/decode/decoder.h"
#include "core/wasm/convert.h"

namespace sorvinta::wasm {
namespace {

class PageSource final : public Source {
 public:
  explicit PageSource(val source) : source_(std::move(source)) {
    const double n = num(source_["size"]);
    size_ = n >= 0 && n < 9007199254740992.0 ? uint64_t(n) : 0;
  }
  uint64_t size() const override { return size_; }
  size_t read(uint64_t offset, std::span<uint8_t> dst) override {
    if (offset >= size_ || dst.empty()) return 0;
    const double got = source_.call<double>("readInto", double(offset),
                                            val(emscripten::typed_memory_view(dst.size(), dst.data())));
    // A source that answers more than it was given, or nonsense, has copied nothing usable.
    if (!(got >= 0)) return 0;
    return got > double(dst.size()) ? dst.size() : size_t(got);
  }

 private:
  val source_;
  uint64_t size_ = 0;
};

class PageDecoder {
 public:
  explicit PageDecoder(val source) : source_(std::move(source)) {}

  val info() {
    return guard([&] {
      const DecodeInfo& i = open().info();
      val o = val::object();
      o.set("kind", i.kind);
      o.set("rate", double(i.rate));
      o.set("channels", double(i.channels));
      o.set("expectedFrames", double(i.expectedFrames));
      return o;
    });
  }

  val decode(double max) {
    return guard([&] {
      const size_t n = max >= 1 ? (max < double(Decoder::kMaxBlock) ? size_t(max) : Decoder::kMaxBlock) : 0;
      return val(double(open().decode(n)));
    });
  }

  val channel(double k) const {
    std::span<const float> c;
    if (dec_ && k >= 0 && k < double(dec_->info().channels)) c = dec_->channel(size_t(k));
    return val(emscripten::typed_memory_view(c.size(), c.data()));
  }

  val status() const {
    val o = val::object();
    const DecodeStatus s = dec_ ? dec_->status() : DecodeStatus{};
    o.set("framesRead", double(s.framesRead));
    o.set("expectedFrames", double(dec_ ? dec_->info().expectedFrames : 0));
    o.set("truncated", s.truncated);
    return o;
  }

 private:
  Decoder& open() {
    if (!dec_) dec_ = openDecoder(source_);
    return *dec_;
  }

  PageSource source_;
  std::unique_ptr<Decoder> dec_;
};

}  // namespace

EMSCRIPTEN_BINDINGS(sorvinta_decode) {
  emscripten::class_<PageDecoder>("Decoder")
      .constructor<val>()
      .function("info", &PageDecoder::info)
      .function("decode", &PageDecoder::decode)
      .function("channel", &PageDecoder::channel)
      .function("status", &PageDecoder::status);
}

}  // namespace sorvinta::wasm
