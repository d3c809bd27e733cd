// The loop record every reader, writer and the editor exchange. Positions are sample frames
// at the file's own rate; ranges are half-open (`end` is the first frame after the loop).
// Readers of formats that store an inclusive last frame add 1 on reading; writers subtract 1.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sorvinta {

struct Loop {
  int64_t start = 0;       // IN, first frame of the loop body
  int64_t end = 0;         // OUT, exclusive
  int64_t count = 0;       // play count, 0 = endless; carried only where isCount holds
  std::string tag = "length";  // Ogg/FLAC tag style: "length", "end" or "both"
  int64_t type = 0;        // WAV/AIFF loop type as read; 0 when made by the editor
  int64_t multi = 1;       // WAV: loop records the smpl chunk held when read
  uint32_t cue = 0;        // WAV: smpl cue point id, carried unchanged
  uint32_t fraction = 0;   // WAV: smpl fraction, carried unchanged
  bool operator==(const Loop&) const = default;
};

// True for the kinds whose loop carries a play count ("WAV", "MP3").
bool isCount(std::string_view kind);

// The validity rule over JavaScript numbers, so the page's values (which may be fractions,
// NaN or beyond 2^53) are judged exactly as they arrive. A missing loop is always valid.
bool validNumbers(std::string_view kind, double frames, double start, double end, double count);

inline bool valid(std::string_view kind, int64_t frames, const std::optional<Loop>& loop) {
  if (!loop) return true;
  return validNumbers(kind, double(frames), double(loop->start), double(loop->end), double(loop->count));
}

}  // namespace sorvinta
