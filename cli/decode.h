// The command-line tool's decoding of a whole file to planar floats: the core's decoders, the
// same the page's module runs, so the tool and the editor work on the same frames.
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

// `bytes` are the file at `path`, `meta` what audioMeta read from them. Audio that ends before
// its header says is decoded as far as it goes, with a warning on stderr naming `path`. Throws
// sorvinta::Error with the decoder's message.
DecodedAudio decodeAudio(const std::string& path, View bytes, const Meta& meta);

// An MP3's meta (from audioMeta) with what only decoding gives: the gapless length, the rate
// and channels of the decoded audio, and the bit rate over that length.
Meta mp3Decoded(View bytes, Meta meta);

}  // namespace sorvinta::cli
