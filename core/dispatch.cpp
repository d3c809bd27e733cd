/*
 * Chooses the format code for a file, either from its first four bytes or from a kind name.
 * audioMeta goes by signature, while savePlan and savedMeta follow the caller's kind without
 * checking the signature here. saveBytes assembles the result of savePlan into a complete file.
 */
#include "core/dispatch.h"

#include "core/error.h"
#include "core/formats/aiff.h"
#include "core/formats/flac.h"
#include "core/formats/mp3.h"
#include "core/formats/ogg.h"
#include "core/formats/wav.h"

namespace sorvinta {

namespace {
const char* const kImportOnly =
    "MP3は読み込みのみ対応しています。別形式にする場合は「ファイル形式変換」を使ってください。";

// Changes ASCII letters only, so the bytes of multi-byte UTF-8 characters in a name stay as they
// are.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return out;
}
}  // namespace

Meta audioMeta(View bytes) {
  // Fewer than four bytes give an empty signature and, like other unmatched input, reach the MP3
  // reader, since MP3 has no single fixed signature.
  std::string sig = bytes.size() >= 4 ? str(bytes, 0, 4) : "";
  if (sig == "RIFF") return wav(bytes);
  if (sig == "OggS") return ogg(bytes);
  if (sig == "FORM") return aiff(bytes);
  if (sig == "fLaC") return flac(bytes);
  return mp3Info(bytes);
}

// Only WAV receives the loop list and index; AIFF, FLAC and OGG get the single loop.
Plan savePlan(std::string_view kind, View bytes, const std::optional<Loop>& loop,
              const std::vector<Loop>* loops, size_t loopIndex) {
  if (kind == "WAV") return wavSavePlan(bytes, loop, loops, loopIndex);
  if (kind == "AIFF") return aiffSavePlan(bytes, loop);
  if (kind == "FLAC") return flacSavePlan(bytes, loop);
  if (kind == "OGG") {
    // Every page is renumbered and re-checksummed: the file is new bytes throughout.
    Plan plan(bytes);
    plan.append(oggSave(bytes, loop));
    return plan;
  }
  if (kind == "MP3") fail(kImportOnly);
  fail("非対応の形式");
}

Bytes saveBytes(std::string_view kind, View bytes, const std::optional<Loop>& loop,
                const std::vector<Loop>* loops, size_t loopIndex) {
  return assemble(savePlan(kind, bytes, loop, loops, loopIndex));
}

Meta savedMeta(View bytes, std::string_view kind) {
  if (kind == "WAV") return wav(bytes);
  if (kind == "OGG") return ogg(bytes);
  if (kind == "AIFF") return aiff(bytes);
  if (kind == "FLAC") return flac(bytes);
  if (kind == "MP3") return mp3Info(bytes);
  fail("非対応の形式");
}

std::string extension(const Meta& meta, std::string_view name) {
  if (meta.kind == "WAV") return ".wav";
  // The file name decides here, whatever its letter case: A.OGA gives .oga, and a name with
  // another ending gives .ogg.
  if (meta.kind == "OGG") return lower(name).ends_with(".oga") ? ".oga" : ".ogg";
  if (meta.kind == "AIFF") return meta.container == "AIFC" ? ".aifc" : ".aiff";
  if (meta.kind == "FLAC") return ".flac";
  if (meta.kind == "MP3") return ".mp3";
  fail("非対応の形式");
}

}  // namespace sorvinta
