// Conversions between the core's records and the page's plain JavaScript values.
// Bytes cross by copy in both directions: the module never keeps a view of a page array, and the
// page never keeps a view into the module's memory (it moves when the memory grows).
#pragma once
#include <emscripten/val.h>

#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/error.h"
#include "core/loop.h"
#include "core/meta.h"
#include "core/plan.h"

namespace sorvinta::wasm {

using emscripten::val;

// A Uint8Array (or any array-like of bytes) copied into the module.
Bytes bytesIn(const val& array);
// A new Uint8Array holding a copy of the bytes.
val bytesOut(View bytes);

// A plan as the page glue assembles it: {size, pieces}, each piece either {from, size}, a range
// of the array the call was given, or a Uint8Array of new bytes.
val planOut(const Plan& plan);

// The page's loop object (or null/undefined) as a core loop. The page's numbers may be
// fractions, NaN or beyond 2^53 (a missing count is not a number); those become values that
// no file can hold, so every writer that checks validity refuses them as the page's rule does.
std::optional<Loop> loopIn(const val& loop);
// An array of loop objects, or the page's table of WAV records ({data: Float64Array} of
// kLoopFields numbers a record).
std::vector<Loop> loopsIn(const val& loops);
// WAV loop records as the page keeps them: start, end (exclusive), count, type, multi, cue and
// fraction of each record in turn, in one Float64Array rather than one object a record.
inline constexpr size_t kLoopFields = 7;
val loopTableOut(const std::vector<Loop>& loops);
// The table of n records, record i given by at(i).
val loopTableOut(size_t n, const std::function<Loop(size_t)>& at);
// A loop as the page's plain object, with the fields its kind carries.
val loopOut(const std::string& kind, const std::optional<Loop>& loop);
val metaOut(const Meta& meta);

// The one result shape of every binding: {ok: value} or {error: message}. The page glue turns
// an error into `new Error(message)`; an exception never crosses into JavaScript by itself.
val ok(val value);
val error(const std::string& message);

// Every binding runs through here: a C++ exception that reached JavaScript would arrive as a
// bare number, so the message is caught and handed over as a value. Only core errors carry the
// user's text; anything else is a fault of the module and says so.
template <class F>
val guard(F&& f) {
  try {
    return ok(f());
  } catch (const Error& e) {
    return error(e.what());
  } catch (const std::bad_alloc&) {
    return error("メモリが不足しています");
  } catch (const std::exception& e) {
    return error(std::string("内部エラー: ") + e.what());
  }
}

// A page value as a number, as the page's `Number(value)` makes it; null and undefined are NaN.
double num(const val& v);

}  // namespace sorvinta::wasm
