/*
 * Evens out the pieces the format decoders produce into blocks of the size the caller asks for.
 * decode() calls more() until enough frames are pending, then copies them into the block that
 * channel() views. openDecoder() chooses the format by signature, and decodeAll() drains that
 * decoder into whole channels.
 */
#include "core/decode/decoder.h"

#include <algorithm>

#include "core/error.h"

namespace sorvinta {

void Decoder::begin(DecodeInfo info) {
  info_ = std::move(info);
  pending_.resize(size_t(info_.channels));
  block_.resize(size_t(info_.channels));
}

size_t Decoder::decode(size_t max) {
  const size_t want = std::min(max, kMaxBlock);
  auto avail = [&] { return pending_.empty() ? 0 : pending_[0].size() - pendingAt_; };
  // A piece may overshoot `want`; the surplus stays pending for later calls. After more() returns
  // false it is not called again, but frames still pending are handed out first.
  while (!ended_ && avail() < want)
    if (!more()) ended_ = true;
  const size_t n = std::min(want, avail());
  for (size_t c = 0; c < pending_.size(); ++c) {
    const float* from = pending_[c].data() + pendingAt_;
    block_[c].assign(from, from + n);
  }
  blockFrames_ = n;
  pendingAt_ += n;
  // What was handed out leaves the pending frames once it outweighs what is left.
  if (!pending_.empty() && pendingAt_ >= pending_[0].size() - pendingAt_) {
    // Waiting keeps the move cheap: with 4096 frames pending and blocks of 1000, nothing moves
    // until 3000 are used, then 1096 shift down.
    for (std::vector<float>& p : pending_) p.erase(p.begin(), p.begin() + ptrdiff_t(pendingAt_));
    pendingAt_ = 0;
  }
  read_ += int64_t(n);
  return n;
}

std::span<const float> Decoder::channel(size_t k) const {
  if (k >= block_.size()) return {};
  return std::span<const float>(block_[k].data(), blockFrames_);
}

DecodeStatus Decoder::status() const {
  DecodeStatus s;
  s.framesRead = read_;
  // A short count means nothing until the end is reached, hence the test of ended_ first. With no
  // expected length, only cut_ can tell.
  s.truncated = ended_ && (cut_ || (info_.expectedFrames > 0 && read_ < info_.expectedFrames));
  return s;
}

std::unique_ptr<Decoder> openDecoder(Source& source) {
  if (source.size() == 0) fail("空のファイルです");
  uint8_t head[12] = {};
  const size_t got = source.read(0, head);
  const std::string sig(reinterpret_cast<const char*>(head), std::min<size_t>(got, 4));
  if (sig == "RIFF") return decode::wav(source);
  if (sig == "FORM") return decode::aiff(source);
  if (sig == "fLaC") return decode::flac(source);
  if (sig == "OggS") return decode::vorbis(source);
  // Anything else is MP3 or no audio at all; the MP3 reader tells the two apart.
  return decode::mp3(source);
}

DecodedAudio decodeAll(Source& source) {
  std::unique_ptr<Decoder> d = openDecoder(source);
  DecodedAudio out;
  out.info = d->info();
  out.channels.resize(size_t(out.info.channels));
  while (d->decode(Decoder::kMaxBlock) > 0)
    for (size_t c = 0; c < out.channels.size(); ++c) {
      std::span<const float> s = d->channel(c);
      out.channels[c].insert(out.channels[c].end(), s.begin(), s.end());
    }
  out.status = d->status();
  return out;
}

DecodedAudio decodeAll(View bytes) {
  ViewSource source(bytes);
  return decodeAll(source);
}

}  // namespace sorvinta
