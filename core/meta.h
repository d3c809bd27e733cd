// The container record of one byte content, as the rest of the program reads it.
// A reader makes it from the bytes; it is never changed in place: a new record replaces it
// whenever the bytes change. Writers take the bytes again (plus the loop) rather than this
// record, so it carries what callers read, not the container's internals.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/loop.h"

namespace sorvinta {

struct Meta {
  std::string kind;  // "WAV", "OGG", "AIFF", "FLAC" or "MP3"
  int64_t rate = 0;
  int64_t channels = 0;
  int64_t frames = 0;
  // WAV, AIFF, FLAC: bits per sample in `bits`. OGG, MP3: the average bit rate as text
  // ("n kbps") in `bitrate`, and `bits` stays 0.
  int64_t bits = 0;
  std::string bitrate;
  std::optional<Loop> loop;  // the loop stored in the file (WAV: the first smpl loop)

  // WAV: every smpl loop record in file order (loop == loops[0] when there are any).
  std::vector<Loop> loops;
  // AIFF: "AIFF" or "AIFC", and the compression type ("NONE", "sowt", "fl32", ...).
  std::string container;
  std::string codec;
  // OGG and FLAC: the Vorbis comment vendor string and fields ("NAME=value"), in file order.
  std::string vendor;
  std::vector<std::string> comments;
  // OGG: the logical stream's serial number.
  uint32_t serial = 0;
  // MP3: offset of the first byte after the ID3v2 tag (with its footer); 0 without a tag.
  // The average bit rate is counted from here.
  int64_t id3 = 0;
  // MP3: the stream's audio, [streamAudio, streamEnd): what a decoder must be given so that
  // junk, a VBRI information frame and frames of another stream add no frames.
  int64_t streamAudio = 0;
  int64_t streamEnd = 0;
};

}  // namespace sorvinta
