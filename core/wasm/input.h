// The page's bytes as the module's readers and loop writers take them. A WAV, AIFF or FLAC
// reader never reads the samples, and the loop writers keep them as ranges of the page's own
// array (see planOut), so for those the module copies only the structure around the samples:
// chunk and block headers and every chunk except the sample data. The sample bytes are left
// untouched in the module's memory, which then holds no second copy of the file.
#pragma once
#include <emscripten/val.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/bytes.h"

namespace sorvinta::wasm {

class Input {
 public:
  explicit Input(size_t size) : data_(new uint8_t[size]), size_(size) {}
  uint8_t* data() { return data_.get(); }
  View view() const { return {data_.get(), size_}; }
  operator View() const { return view(); }

 private:
  std::unique_ptr<uint8_t[]> data_;  // not zeroed: pages never written stay unused
  size_t size_;
};

// The bytes for the reader or writer of `kind` ("WAV", "AIFF", "FLAC"; anything else, or bytes
// whose signature is not that kind's, are copied whole, as is whatever follows a structure
// that does not hold together, so every refusal is the one the full bytes would get).
Input structureIn(const emscripten::val& array, std::string_view kind);

// The kind whose signature the bytes carry ("WAV", "AIFF", "FLAC"), or "".
std::string_view signatureKind(const emscripten::val& array);

}  // namespace sorvinta::wasm
