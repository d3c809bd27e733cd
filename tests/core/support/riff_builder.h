// A small builder of RIFF/WAVE files for the tests, well-formed or deliberately broken.
// It writes every byte itself rather than through the core's writers, so a fault in those
// cannot hide in the fixtures.
#pragma once
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/loop.h"

namespace test {

using sorvinta::Bytes;

// A "fmt " body of 16 bytes (block align = channels × bits / 8 unless given).
Bytes fmtBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, int align = -1);
// An extensible "fmt " body of 40 bytes with valid bits and the sub-format's first u32.
Bytes fmtExtensible(uint16_t channels, uint32_t rate, uint16_t bits, uint16_t validBits, uint32_t subFormat);

// One smpl loop record as the file stores it (end inclusive).
struct SmplLoop {
  uint32_t cue = 0, type = 0, start = 0, last = 0, fraction = 0, count = 0;
};
// A smpl body: 36-byte header (period, unity note, declared loop count, sampler data length),
// the records, then `samplerData`. `declared` < 0 means the number of records.
Bytes smplBody(const std::vector<SmplLoop>& loops, const Bytes& samplerData = {}, int64_t declared = -1,
               uint32_t manufacturer = 0);

struct Riff {
  struct Part {
    std::string id;
    Bytes body;
    bool pad = true;  // false leaves out the pad byte of an odd body
  };
  std::vector<Part> chunks;
  int sizeDelta = 0;  // added to the RIFF size field
  Bytes trailing;     // bytes after the last chunk, not counted by the size field
  std::string form = "WAVE";

  Riff& add(std::string id, Bytes body, bool pad = true) {
    chunks.push_back({std::move(id), std::move(body), pad});
    return *this;
  }
  Bytes build() const;
};

// A plain 16-bit PCM WAV of `frames` frames (samples counting up), with optional smpl loops.
Bytes simpleWav(uint32_t frames, uint16_t channels = 2, uint16_t bits = 16, uint32_t rate = 44100,
                const std::vector<SmplLoop>* loops = nullptr);

// Sample data counting up from 1, `bytes` long.
Bytes ramp(size_t bytes);

}  // namespace test
