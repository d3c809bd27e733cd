// sorvinta-cli convert: the export of the editor's conversion dialog, from a file.
#pragma once
#include <string>
#include <vector>

#include "core/bytes.h"

namespace sorvinta::cli {

struct Usage {
  std::string message;
};

// convert IN OUT --to wav|aiff|flac|ogg [--bits 16|24|32] [--rate HZ] [--channels 1|2]
// [--quality 0..10]. Returns the exit status; throws Usage for a usage error.
int convert(const std::vector<std::string>& args);

// Ogg Vorbis of planar audio by the page's encoder glue, fed in the worker's blocks; the stream
// still needs encFinish for its length check and loop tags.
Bytes vorbisEncode(const std::vector<std::vector<float>>& planes, int64_t rate, float quality);

}  // namespace sorvinta::cli
