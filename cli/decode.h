// The command-line tool's decoding of a whole file to planar floats, one way for every command:
// WAV and AIFF by the core, MP3 by libmpg123 over the stream the core finds (so positions are
// the frames `info` reports), FLAC and Ogg Vorbis by libsndfile.
#pragma once
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/meta.h"

namespace sorvinta::cli {

struct DecodedAudio {
  std::vector<std::vector<float>> channels;  // one vector of frames per channel
  int64_t rate = 0;                          // the decoder's rate (the file's own: nothing is resampled)
};

// `bytes` are the file at `path`, `meta` what audioMeta read from them. Throws sorvinta::Error
// with the decoder's message.
DecodedAudio decodeAudio(const std::string& path, View bytes, const Meta& meta);

}  // namespace sorvinta::cli
