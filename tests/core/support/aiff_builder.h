// A small builder of AIFF and AIFF-C files for the tests, well-formed or deliberately broken.
#pragma once
#include <string>
#include <vector>

#include "core/bytes.h"

namespace test {

using sorvinta::Bytes;

// 44100 Hz and friends as 80-bit extended, written independently of the core.
Bytes extended(double rate);

// COMM body: 18 bytes, plus the compression type (and an empty name) when `codec` is given.
Bytes commBody(uint16_t channels, uint32_t frames, uint16_t bits, const Bytes& rate,
               const std::string& codec = "");
Bytes ssndBody(const Bytes& samples, uint32_t offset = 0);

struct AiffMarker {
  uint16_t id;
  uint32_t pos;
  std::string name;
};
Bytes markBody(const std::vector<AiffMarker>& markers);
// INST body with the sustain loop (mode, begin id, end id) and the release loop.
Bytes instBody(uint16_t mode, uint16_t begin, uint16_t end, uint16_t releaseMode = 0);

struct Form {
  struct Part {
    std::string id;
    Bytes body;
  };
  std::string type = "AIFF";
  std::vector<Part> chunks;
  int sizeDelta = 0;
  Form& add(std::string id, Bytes body) {
    chunks.push_back({std::move(id), std::move(body)});
    return *this;
  }
  Bytes build() const;
};

// A 16-bit big-endian stereo AIFF of `frames` frames at 44100 Hz.
Bytes simpleAiff(uint32_t frames);

// Reads the markers of a MARK chunk and the sustain loop of INST from a built file
// (independent of the core's reader), for checking what the writer wrote.
struct AiffLoopView {
  std::vector<AiffMarker> markers;
  uint16_t mode = 0, begin = 0, end = 0;
  std::vector<std::string> ids;  // chunk ids in order
  bool hasInst = false;
};
AiffLoopView readAiffLoop(const Bytes& file);

}  // namespace test
