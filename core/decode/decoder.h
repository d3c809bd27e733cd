// The decoders of the core, one per kind (WAV and AIFF by our own code, FLAC by libFLAC, Ogg
// Vorbis by vorbisfile, MP3 by libmpg123 with the encoder delay and padding of its LAME/Xing
// header removed), the same code natively and in the page's module.
//
// A decoder reads its file through a Source and hands out planar 32-bit float frames in
// blocks: decode(max) decodes up to `max` frames into a block the decoder owns, and
// channel(k) views the block's frames of channel k until the next call. Nothing is ever sized
// from a count the file claims; memory grows with what is really decoded.
//
// A file whose audio ends before its header says is decoded as far as it goes: status() then
// says `truncated`, with the frames read beside the frames the header expected.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/decode/source.h"

namespace sorvinta {

struct DecodeInfo {
  std::string kind;  // "WAV", "AIFF", "FLAC", "OGG" or "MP3"
  int64_t rate = 0;
  int64_t channels = 0;
  // The length the header gives (STREAMINFO, the data size, the Xing frame count less the
  // encoder delay and padding, the last page's position); 0 when the file does not say.
  int64_t expectedFrames = 0;
};

struct DecodeStatus {
  int64_t framesRead = 0;
  // The audio ended before `expectedFrames`, or inside a frame or page of its stream.
  bool truncated = false;
};

class Decoder {
 public:
  // The most frames one decode() call hands out, so a block is never larger than this.
  static constexpr size_t kMaxBlock = 1 << 16;

  virtual ~Decoder() = default;
  const DecodeInfo& info() const { return info_; }
  // Decodes up to min(max, kMaxBlock) frames into the block; 0 at the end of the audio.
  // Throws Error when the decoding fails; the frames already handed out stay valid.
  size_t decode(size_t max);
  // Channel k of the last block (empty for a channel the file does not have).
  std::span<const float> channel(size_t k) const;
  DecodeStatus status() const;

 protected:
  Decoder() = default;
  // Sets the info once the header is read, before the first decode().
  void begin(DecodeInfo info);
  // Decodes the next piece of audio into the pending frames (see put); false at the end.
  virtual bool more() = 0;
  // Appends n frames to the pending frames, sample i of channel c at read(c, i).
  template <class F>
  void put(size_t n, F&& read) {
    for (size_t c = 0; c < pending_.size(); ++c) {
      std::vector<float>& p = pending_[c];
      const size_t at = p.size();
      p.resize(at + n);
      for (size_t i = 0; i < n; ++i) p[at + i] = read(c, i);
    }
  }
  DecodeInfo info_;
  bool cut_ = false;  // the input ended inside a frame, page or chunk

 private:
  std::vector<std::vector<float>> pending_, block_;
  size_t pendingAt_ = 0;
  size_t blockFrames_ = 0;
  int64_t read_ = 0;
  bool ended_ = false;
};

// The decoder of the file's kind, by its signature. Throws Error with the user-facing message
// for a file no decoder takes: "空のファイルです" for an empty file, "音声ファイルではありません"
// for one of no audio kind, or the reader's refusal of a file of a known kind.
std::unique_ptr<Decoder> openDecoder(Source& source);

// The whole audio of a file at once (the command-line tool and the tests).
struct DecodedAudio {
  DecodeInfo info;
  DecodeStatus status;
  std::vector<std::vector<float>> channels;  // info.channels vectors of status.framesRead
};
DecodedAudio decodeAll(Source& source);
DecodedAudio decodeAll(View bytes);

namespace decode {
// The decoders of each kind; `openDecoder` picks one.
std::unique_ptr<Decoder> wav(Source& source);
std::unique_ptr<Decoder> aiff(Source& source);
std::unique_ptr<Decoder> flac(Source& source);
std::unique_ptr<Decoder> vorbis(Source& source);
std::unique_ptr<Decoder> mp3(Source& source);
}  // namespace decode

}  // namespace sorvinta
