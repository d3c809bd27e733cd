// The layer between callers and the five containers: which reader parses a file (by its
// signature, never by its name), which writer puts a loop back into its own container, the
// re-read of what was written, and the extension of a saved copy. No writer re-encodes audio.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "core/meta.h"
#include "core/plan.h"

namespace sorvinta {

// "RIFF" → wav, "OggS" → ogg, "FORM" → aiff, "fLaC" → flac, anything else → mp3Info (whose
// error ends any other file). For MP3 the frame count needs a decoder: `frames` stays 0 here.
Meta audioMeta(View bytes);

// The bytes to write for a file of kind `kind` with its loop (null: the loop removed). For WAV,
// `loops` and `loopIndex` carry the multi-loop list as the WAV writer takes it.
// MP3 is import only and refused.
Bytes saveBytes(std::string_view kind, View bytes, const std::optional<Loop>& loop,
                const std::vector<Loop>* loops = nullptr, size_t loopIndex = 0);
// The same bytes as a plan over `bytes` (WAV, AIFF and FLAC keep what they do not change as
// ranges of them; an Ogg file is rewritten page by page, so its plan is one piece of new bytes).
Plan savePlan(std::string_view kind, View bytes, const std::optional<Loop>& loop,
              const std::vector<Loop>* loops = nullptr, size_t loopIndex = 0);

// The record of bytes just written, read with the reader of `kind`.
Meta savedMeta(View bytes, std::string_view kind);

// ".wav", ".ogg" (".oga" when `name` ends so, any case), ".aiff" or ".aifc", ".flac", ".mp3".
std::string extension(const Meta& meta, std::string_view name);

}  // namespace sorvinta
