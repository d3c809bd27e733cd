// Shared pieces of the fuzz targets: a loop drawn from the input's last bytes, and the rule that
// only the core's own error may leave a reader or writer (anything else is a finding).
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>

#include "core/bytes.h"
#include "core/error.h"
#include "core/loop.h"
#include "core/meta.h"

namespace fuzz {

using sorvinta::Bytes;
using sorvinta::Loop;
using sorvinta::View;

// Splits the input: the last 9 bytes (when there are enough) choose the loop, the rest is the
// file. Positions stay below 2^40 so that lengths and ends cannot overflow when written.
struct Input {
  View file;
  std::optional<Loop> loop;
};

inline Input split(const uint8_t* data, size_t size) {
  Input in{View(data, size), std::nullopt};
  if (size < 9) return in;
  const uint8_t* t = data + size - 9;
  in.file = View(data, size - 9);
  if (t[0] & 1) {
    Loop l;
    uint64_t a = 0, b = 0;
    for (int i = 0; i < 4; ++i) a = a << 8 | t[1 + i], b = b << 8 | t[5 + i];
    l.start = int64_t(a >> (t[0] >> 5));
    l.end = l.start + int64_t(b >> (t[0] >> 5)) - 16;
    l.count = t[0] >> 4 & 1;
    static const char* tags[] = {"length", "end", "both", "both"};
    l.tag = tags[t[0] >> 1 & 3];
    in.loop = l;
  }
  return in;
}

[[noreturn]] inline void finding(const char* what) {
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

#define FUZZ_CHECK(cond)                 \
  do {                                   \
    if (!(cond)) ::fuzz::finding(#cond); \
  } while (0)

// A loop writer on every file its reader accepts: the result reads again with the same length,
// rate and channels, and carries the loop that was written.
template <class Read, class Save>
int resaveKeepsTheFile(const uint8_t* data, size_t size, Read read, Save save) {
  auto in = split(data, size);
  sorvinta::Meta before;
  Bytes out;
  try {
    before = read(in.file);
    out = save(in.file, in.loop);
  } catch (const sorvinta::Error&) {
    return 0;
  }
  sorvinta::Meta after = read(out);
  FUZZ_CHECK(after.frames == before.frames && after.rate == before.rate && after.channels == before.channels);
  if (in.loop)
    FUZZ_CHECK(after.loop && after.loop->start == in.loop->start && after.loop->end == in.loop->end);
  return 0;
}

}  // namespace fuzz
