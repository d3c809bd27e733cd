#include "core/wasm/input.h"

#include <algorithm>

namespace sorvinta::wasm {

using emscripten::val;

namespace {

// Copies [from, to) of the page's array into the input at the same place.
void copyIn(const val& array, Input& in, size_t from, size_t to) {
  if (to <= from) return;
  val(emscripten::typed_memory_view(to - from, in.data() + from))
      .call<void>("set", array.call<val>("subarray", double(from), double(to)));
}

// Copies the page's bytes in order, in blocks ahead of what the walk needs, so that a file of
// many small chunks costs few calls; `skipTo` leaves out everything up to a position.
class Copier {
 public:
  Copier(const val& array, Input& in, size_t size) : array_(array), in_(in), size_(size) {}
  void ensure(size_t upto) {
    if (upto <= copied_) return;
    size_t to = std::min(size_, std::max(upto, copied_ + kBlock));
    copyIn(array_, in_, copied_, to);
    copied_ = to;
  }
  void skipTo(size_t at) { copied_ = std::max(copied_, std::min(at, size_)); }
  void rest() {
    copyIn(array_, in_, copied_, size_);
    copied_ = size_;
  }

 private:
  static constexpr size_t kBlock = 1 << 16;
  const val& array_;
  Input& in_;
  size_t size_;
  size_t copied_ = 0;
};

// RIFF and AIFF: 12 bytes of header, then chunks of id, u32 size, body and pad byte, the way
// their readers walk them. A sample chunk's body is skipped after its first `keep` bytes.
template <uint32_t (*Size)(View, size_t)>
void chunks(Copier& c, View b, std::string_view samples, size_t keep) {
  const size_t n = b.size();
  size_t pos = 12;
  while (pos < n && n - pos >= 8) {
    c.ensure(pos + 8);
    uint64_t size = Size(b, pos + 4);
    uint64_t end = pos + 8 + size + (size & 1);
    if (end > n) return;
    if (str(b, pos, 4) == samples && size >= keep) {
      c.ensure(pos + 8 + keep);
      c.skipTo(size_t(end));
    } else {
      c.ensure(size_t(end));
    }
    pos = size_t(end);
  }
}

// FLAC: "fLaC", then metadata blocks of a 4-byte header up to the one marked last; padding
// bodies and the audio frames after the last block are skipped.
void blocks(Copier& c, View b) {
  const size_t n = b.size();
  size_t off = 4;
  for (bool last = false; !last;) {
    if (n - off < 4) return;
    c.ensure(off + 4);
    last = b[off] & 0x80;
    const bool padding = (b[off] & 0x7F) == 1;
    size_t len = size_t(b[off + 1]) << 16 | size_t(b[off + 2]) << 8 | b[off + 3];
    off += 4;
    if (n - off < len) return;
    // A padding block's body is never read, and a writer keeps it as a range of the page's array.
    if (padding)
      c.skipTo(off + len);
    else
      c.ensure(off + len);
    off += len;
  }
  c.skipTo(n);
}

std::string_view kindOfHeader(View b) {
  if (b.size() >= 12 && str(b, 0, 4) == "RIFF" && str(b, 8, 4) == "WAVE") return "WAV";
  if (b.size() >= 12 && str(b, 0, 4) == "FORM" && (str(b, 8, 4) == "AIFF" || str(b, 8, 4) == "AIFC"))
    return "AIFF";
  if (b.size() >= 4 && str(b, 0, 4) == "fLaC") return "FLAC";
  return "";
}

}  // namespace

Input structureIn(const val& array, std::string_view kind) {
  const size_t n = array["length"].as<size_t>();
  Input in(n);
  Copier c(array, in, n);
  c.ensure(12);
  View b = in.view();
  const std::string_view found = kindOfHeader(b.first(std::min<size_t>(n, 12)));
  if (found == kind) {
    if (kind == "WAV") chunks<u32>(c, b, "data", 0);
    if (kind == "AIFF") chunks<be32>(c, b, "SSND", 8);  // the reader takes the offset and block size
    if (kind == "FLAC") blocks(c, b);
  }
  c.rest();
  return in;
}

std::string_view signatureKind(const val& array) {
  const size_t n = std::min<size_t>(array["length"].as<size_t>(), 12);
  uint8_t head[12] = {};
  val(emscripten::typed_memory_view(n, head)).call<void>("set", array.call<val>("subarray", 0, double(n)));
  return kindOfHeader(View(head, n));
}

}  // namespace sorvinta::wasm
