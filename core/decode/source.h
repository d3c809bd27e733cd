// Where a decoder reads the file from: reads of a given offset and length into a buffer the
// decoder owns, so the file is never copied whole into the decoder's (or the module's) memory.
// The page hands its file this way; the command-line tool and the tests hand bytes they hold.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/bytes.h"

namespace sorvinta {

class Source {
 public:
  virtual ~Source() = default;
  virtual uint64_t size() const = 0;
  // Copies up to dst.size() bytes from `offset` and answers how many were copied (fewer only
  // at the end of the file; 0 past it).
  virtual size_t read(uint64_t offset, std::span<uint8_t> dst) = 0;
};

// Bytes held by the caller, alive as long as the source.
class ViewSource final : public Source {
 public:
  explicit ViewSource(View bytes) : bytes_(bytes) {}
  uint64_t size() const override { return bytes_.size(); }
  size_t read(uint64_t offset, std::span<uint8_t> dst) override;

 private:
  View bytes_;
};

// Reads of a source through one window the reader owns: small reads of headers and samples
// cost one call of the source per window, not one per read.
class SourceReader {
 public:
  static constexpr size_t kWindow = 256 * 1024;
  explicit SourceReader(Source& source) : source_(source) {}
  uint64_t size() const { return source_.size(); }
  // Copies up to dst.size() bytes from `offset`; fewer only at the end of the file.
  size_t read(uint64_t offset, std::span<uint8_t> dst);
  // The byte at `offset` (below size()).
  uint8_t operator[](uint64_t offset);
  // Up to n bytes (n at most kWindow) from `offset` as a view into the window, valid until
  // the next read.
  View at(uint64_t offset, size_t n);

 private:
  void fill(uint64_t offset);
  Source& source_;
  Bytes window_;
  uint64_t start_ = 0;
  size_t have_ = 0;
};

}  // namespace sorvinta
