// A small builder of Ogg Vorbis streams for the tests, well-formed or deliberately broken.
// It computes lacing and checksums itself (bit by bit, not through the core), so a fault in
// the core's page code cannot hide in the fixtures.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/bytes.h"

namespace test {

using sorvinta::Bytes;

// The Ogg checksum computed bit by bit from its definition.
uint32_t oggCrcSlow(const Bytes& bytes, size_t from, size_t to);

Bytes vorbisId(uint8_t channels, uint32_t rate);
// The comment header; `framing` is the byte after the last comment (none when < 0).
Bytes vorbisComment(const std::string& vendor, const std::vector<std::string>& comments, int framing = 1);
Bytes vorbisSetup(size_t size = 40);
// An audio packet of `size` bytes whose contents depend on `seed`.
Bytes audioPacket(size_t size, uint32_t seed);

// One page group: whole packets laced together; a group of more than 255 segments continues
// on further pages. `granule` goes on the group's last page (the others carry all ones).
struct OggGroup {
  std::vector<Bytes> packets;
  uint64_t granule = 0;
};

struct OggStream {
  std::vector<OggGroup> groups;
  uint32_t serial = 0x5EC1A1;
  uint32_t firstSequence = 0;
  bool badCrc = false;  // leave every checksum zero

  Bytes build() const;
};

// Headers on pages of their own (id; comment; setup) or with comment and setup sharing a page,
// then `audio` pages of one packet each, granules counting up by `perPage` frames.
OggStream vorbisStream(const std::vector<std::string>& comments, bool shareCommentPage = false, int audio = 4,
                       uint64_t perPage = 1000, uint32_t rate = 44100, uint8_t channels = 2);

// One parsed page, for checking what a writer produced.
struct OggPageView {
  size_t offset = 0, size = 0;
  uint8_t flag = 0;
  uint64_t granule = 0;
  uint32_t serial = 0, sequence = 0, storedCrc = 0;
  std::vector<uint8_t> lacing;
  Bytes body;
};
std::vector<OggPageView> oggPages(const Bytes& file);
// Recomputes the checksum of every page (after a test changed bytes).
void fixOggCrcs(Bytes& file);

}  // namespace test
