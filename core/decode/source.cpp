/*
 * Serves small reads from one buffered window over a Source. operator[] and read() both go through
 * at(), which calls fill() when the range is not wholly in the window, so any of them can
 * overwrite what an earlier view shows.
 */
#include "core/decode/source.h"

#include <algorithm>
#include <cstring>

namespace sorvinta {

size_t ViewSource::read(uint64_t offset, std::span<uint8_t> dst) {
  // Tested first so that the subtraction below cannot wrap around.
  if (offset >= bytes_.size()) return 0;
  const size_t n = size_t(std::min<uint64_t>(dst.size(), bytes_.size() - offset));
  std::memcpy(dst.data(), bytes_.data() + offset, n);
  return n;
}

void SourceReader::fill(uint64_t offset) {
  if (window_.empty()) window_.resize(kWindow);
  start_ = offset;
  have_ = 0;
  // A source may answer in parts; the window is filled up to the end of the file.
  while (have_ < window_.size()) {
    size_t got = source_.read(offset + have_, std::span<uint8_t>(window_).subspan(have_));
    if (got == 0) break;
    have_ += std::min(got, window_.size() - have_);
  }
}

View SourceReader::at(uint64_t offset, size_t n) {
  n = std::min(n, kWindow);
  // A range that straddles the window's end reloads from `offset`, keeping the view contiguous:
  // with bytes 0 to 262143 held, at(262140, 8) refills from 262140.
  if (offset < start_ || offset + n > start_ + have_) {
    if (offset >= size()) return {};
    fill(offset);
  }
  const size_t from = size_t(offset - start_);
  return View(window_.data() + from, std::min(n, have_ - from));
}

uint8_t SourceReader::operator[](uint64_t offset) {
  View v = at(offset, 1);
  return v.empty() ? 0 : v[0];
}

size_t SourceReader::read(uint64_t offset, std::span<uint8_t> dst) {
  size_t done = 0;
  while (done < dst.size()) {
    View v = at(offset + done, std::min(dst.size() - done, kWindow));
    if (v.empty()) break;
    std::memcpy(dst.data() + done, v.data(), v.size());
    done += v.size();
  }
  return done;
}

}  // namespace sorvinta
