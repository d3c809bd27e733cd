// Synthetic files of the benchmark sizes, built in memory from the core's own byte helpers.
#pragma once
#include <cstddef>

#include "core/bytes.h"

namespace bench {

// A 16-bit stereo 44.1 kHz WAV with about `bytes` of sample data and one smpl loop.
sorvinta::Bytes wavOfSize(size_t bytes);
// A 16-bit stereo 44.1 kHz WAV of `seconds` of noise, without loops.
sorvinta::Bytes stereoWav(double seconds);
// An Ogg Vorbis stream of about `bytes`: the three headers (with a loop in the comments) and
// pages of one 4000-byte audio packet each.
sorvinta::Bytes oggOfSize(size_t bytes);

}  // namespace bench
