// A small builder of FLAC files for the tests: metadata blocks written byte by byte, with
// STREAMINFO fields and a VORBIS_COMMENT body of its own making, well-formed or broken.
#pragma once
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "core/bytes.h"

namespace test {

using sorvinta::Bytes;

// A 34-byte STREAMINFO body.
Bytes streamInfo(uint32_t rate, uint8_t channels, uint8_t bits, uint64_t frames);
// A VORBIS_COMMENT body (little-endian lengths, no framing bit).
Bytes flacComment(const std::string& vendor, const std::vector<std::string>& comments);

struct FlacFile {
  struct Block {
    uint8_t type;
    Bytes body;
  };
  // Stands for the frames: never parsed. Built from an array rather than an initializer list,
  // which GCC 12 at -O2 reports as possibly uninitialized once inlined into a test.
  static constexpr uint8_t kAudio[] = {0xFF, 0xF8, 0x69, 0x08, 0x00, 0x12, 0x34};
  std::vector<Block> blocks;
  Bytes audio = Bytes(std::begin(kAudio), std::end(kAudio));
  bool markLast = true;  // false: no block carries the last-block bit

  FlacFile& add(uint8_t type, Bytes body) {
    blocks.push_back({type, std::move(body)});
    return *this;
  }
  Bytes build() const;
};

// STREAMINFO (44100 Hz, stereo, 16 bits, `frames`), then the given comment block if any.
FlacFile simpleFlac(uint64_t frames, const std::vector<std::string>* comments);

struct FlacBlockView {
  uint8_t type;
  bool last;
  Bytes body;
};
// The blocks of a file and the offset after the last one.
std::vector<FlacBlockView> flacBlocks(const Bytes& file, size_t* audioAt = nullptr);

}  // namespace test
