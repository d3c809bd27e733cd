// RIFF/WAVE: the reader of the format and the loops of the sampler chunk ("smpl"), and the
// writer that rewrites only that chunk and copies every other chunk byte for byte.
// Loop ends are exclusive here; the smpl chunk stores the inclusive last frame.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/meta.h"
#include "core/plan.h"

namespace sorvinta {

// One chunk of a RIFF file. `body` is the n body bytes (without the pad byte), `raw` the whole
// chunk (id, size, body, pad byte). Both are views into the bytes given to the reader and live
// as long as those bytes do.
struct Chunk {
  std::string id;
  View body;
  View raw;
};

// The parsed file: the record callers read plus what the writers need.
struct WavFile {
  Meta meta;
  std::vector<Chunk> chunks;
  std::optional<size_t> smpl;  // index into chunks
  View fmt;                    // the last "fmt " body
  View data;                   // the last "data" body
  size_t records = 0;          // smpl loop records
  // The data chunk runs past the end of the file (a copy cut short): `data` holds the bytes
  // there are, and the file is not written to.
  bool cut = false;
};

// Throws Error with the user-facing message on a file it does not accept. The first fmt chunk
// counts; `frames` is the data size over channels × whole bytes per sample.
WavFile wavParse(View bytes);
// The same, with `meta.loops` left empty (`meta.loop` is still the first record): the records stay
// in the smpl chunk, to be read one at a time by wavRecord. A file may hold millions of them.
WavFile wavParseLean(View bytes);
// Record i of the smpl chunk, as wavParse puts it into `meta.loops`.
Loop wavRecord(const WavFile& f, size_t i);
Meta wav(View bytes);

// The bytes of a complete WAV file with `loop` written at `loopIndex` of the loop list.
// `loops` is the edited list of every loop record (null: the file's own records, with `loop`
// over the first one). A null `loop` removes the record at `loopIndex` (without a list: every
// loop). The record at the place keeps its cue point id and fraction. Throws "不正な WAV ループ"
// when a loop of the list is not valid for the file; then nothing is written.
Bytes wavSave(View bytes, const std::optional<Loop>& loop, const std::vector<Loop>* loops = nullptr,
              size_t loopIndex = 0);
// The same file as a plan over `bytes`: every chunk but smpl is a range of them.
Plan wavSavePlan(View bytes, const std::optional<Loop>& loop, const std::vector<Loop>* loops = nullptr,
                 size_t loopIndex = 0);

// One chunk: id, u32 body length, body, and a zero pad byte when the length is odd.
Bytes chunk(std::string_view id, View body);
// "RIFF", u32 (4 + the chunks' total length), "WAVE", then the chunks.
Bytes riff(const std::vector<View>& chunks);

}  // namespace sorvinta
