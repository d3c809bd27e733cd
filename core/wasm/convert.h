// Conversions between the core's records and the page's plain JavaScript values.
// Bytes cross by copy in both directions: the module never keeps a view of a page array, and the
// page never keeps a view into the module's memory (it moves when the memory grows).
#pragma once
#include <emscripten/val.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/loop.h"
#include "core/meta.h"
#include "core/plan.h"

namespace sorvinta::wasm {

using emscripten::val;

// A Uint8Array (or any array-like of bytes) copied into the module.
Bytes bytesIn(const val& array);
// A new Uint8Array holding a copy of the bytes.
val bytesOut(View bytes);

// The page's bytes of a RIFF file as the WAV reader and writer use them: the same length, with
// every byte copied except the bodies of "data" chunks, which they never read (the writer keeps
// them as ranges of the page's own array). The skipped bytes are left untouched, so the module
// does not hold a second copy of the samples. Bytes that are no well-formed RIFF are copied whole.
class Input {
 public:
  explicit Input(size_t size) : data_(new uint8_t[size]), size_(size) {}
  uint8_t* data() { return data_.get(); }
  View view() const { return {data_.get(), size_}; }
  operator View() const { return view(); }

 private:
  std::unique_ptr<uint8_t[]> data_;  // not zeroed: untouched pages of the module's memory stay unused
  size_t size_;
};
Input wavBytesIn(const val& array);

// A plan as the page glue assembles it: {size, pieces}, each piece either {from, size}, a range
// of the array the call was given, or a Uint8Array of new bytes.
val planOut(const Plan& plan);

// The page's loop object (or null/undefined) as a core loop. The page's numbers may be
// fractions, NaN or beyond 2^53 (a missing count is not a number); those become values that
// no file can hold, so every writer that checks validity refuses them as the page's rule does.
std::optional<Loop> loopIn(const val& loop);
std::vector<Loop> loopsIn(const val& loops);
// A loop as the page's plain object, with the fields its kind carries.
val loopOut(const std::string& kind, const std::optional<Loop>& loop);
val metaOut(const Meta& meta);

// The one result shape of every binding: {ok: value} or {error: message}. The page glue turns
// an error into `new Error(message)`; an exception never crosses into JavaScript by itself.
val ok(val value);
val error(const std::string& message);

}  // namespace sorvinta::wasm
