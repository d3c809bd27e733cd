#include "core/formats/comments.h"

#include <cmath>
#include <cstdint>
#include <map>

#include "core/error.h"
#include "core/text.h"

namespace sorvinta {

namespace {

// The field's name as the page's reader matches it: upper-cased as JavaScript does, so that
// "loopſtart" names LOOPSTART here as it does there.
std::string fieldName(std::string_view text) { return upperCase(text.substr(0, text.find('='))); }

bool isLoopField(std::string_view text) {
  if (text.find('=') == std::string_view::npos) return false;
  std::string name = fieldName(text);
  return name == "LOOPSTART" || name == "LOOPEND" || name == "LOOPLENGTH";
}

// A tag number as a position. Integers beyond int64 are clamped: they are far outside any
// file and stay beyond the safe range, so the validity rule refuses them as it would in the page.
int64_t position(double x) {
  if (x >= 9223372036854775807.0) return INT64_MAX;
  if (x <= -9223372036854775808.0) return INT64_MIN;
  return int64_t(x);
}

}  // namespace

std::optional<Loop> commentLoop(const std::vector<std::string>& comments) {
  std::map<std::string, std::string> tags;
  for (const std::string& c : comments) {
    std::string text = dec(view(c));
    size_t eq = text.find('=');
    if (eq == std::string::npos) continue;
    tags[fieldName(text)] = text.substr(eq + 1);
  }
  auto at = [&](const char* name) -> const std::string* {
    auto it = tags.find(name);
    return it == tags.end() ? nullptr : &it->second;
  };
  const std::string* s = at("LOOPSTART");
  const std::string* e = at("LOOPEND");
  const std::string* len = at("LOOPLENGTH");
  double start = s ? textNumber(*s) : NAN;
  double end = e ? textNumber(*e) : start + (len ? textNumber(*len) : NAN);
  if (!isInteger(start) || !isInteger(end)) return std::nullopt;
  Loop loop;
  loop.start = position(start);
  loop.end = position(end);
  loop.count = 0;
  loop.tag = e && len ? "both" : e ? "end" : "length";
  return loop;
}

std::vector<std::string> loopComments(const std::vector<std::string>& comments,
                                      const std::optional<Loop>& loop) {
  std::vector<std::string> out;
  out.reserve(comments.size() + 3);
  for (const std::string& c : comments) {
    // Judged on the decoded text, as the reader names its tags, so that no field the reader
    // takes for a loop field (say one behind a byte-order mark) survives a save.
    const std::string text = dec(view(c));
    if (!isLoopField(text)) out.push_back(c);
  }
  if (loop) {
    out.push_back("LOOPSTART=" + std::to_string(loop->start));
    if (loop->tag != "end") out.push_back("LOOPLENGTH=" + std::to_string(loop->end - loop->start));
    if (loop->tag != "length") out.push_back("LOOPEND=" + std::to_string(loop->end));
  }
  return out;
}

std::vector<std::string> oggLoopComments(std::string_view vendor, const std::vector<std::string>& comments,
                                         const std::optional<Loop>& loop) {
  std::vector<std::string> appended = loopComments(comments, loop);
  if (!loop) return appended;
  // The loop fields are the last ones `loopComments` wrote, LOOPSTART first and LOOPEND last.
  const size_t others = loopComments(comments, std::nullopt).size();
  const size_t needed = loop->tag == "end" ? 1 : 2;  // LOOPSTART, and LOOPLENGTH when written
  // The list with the loop fields placed before the other field at `place` (`others`: last).
  auto placed = [&](size_t place) {
    std::vector<std::string> out(appended.begin(), appended.begin() + std::ptrdiff_t(place));
    out.insert(out.end(), appended.begin() + std::ptrdiff_t(others), appended.end());
    out.insert(out.end(), appended.begin() + std::ptrdiff_t(place),
               appended.begin() + std::ptrdiff_t(others));
    return out;
  };
  // Such a reader finds a field when it starts more than 10 bytes before the first segment's
  // end. The offsets: 7 bytes of type and "vorbis", the vendor after its length, the count,
  // then each field after its own 4-byte length.
  constexpr size_t kFirstSegment = 255, kTail = 10;
  auto found = [&](size_t place) {
    size_t at = 7 + 4 + vendor.size() + 4;
    for (size_t k = 0; k < place; ++k) at += 4 + appended[k].size();
    for (size_t k = 0; k + 1 < needed; ++k) at += 4 + appended[others + k].size();
    return at + 4 + kTail < kFirstSegment;
  };
  // It also reads the digits on to the next zero byte, so the length of the field after ours
  // must not begin with a digit's byte ("LOOPLENGTH=100" then 0x38… reads as 1008).
  auto clean = [&](size_t place) {
    if (place == others) return true;
    const uint8_t low = uint8_t(appended[place].size() & 0xFF);
    return low < '0' || low > '9';
  };
  if (found(others)) return appended;
  for (size_t place = 0; place < others && found(place); ++place)
    if (clean(place)) return placed(place);
  // No place within reach (a vendor of some 200 bytes): keep the usual one.
  return appended;
}

Bytes commentBody(std::string_view vendor, const std::vector<std::string>& comments) {
  size_t n = 8 + vendor.size();
  for (const std::string& c : comments) n += 4 + c.size();
  Bytes out;
  out.reserve(n);
  append(out, word(uint32_t(vendor.size())));
  append(out, view(vendor));
  append(out, word(uint32_t(comments.size())));
  for (const std::string& c : comments) {
    append(out, word(uint32_t(c.size())));
    append(out, view(c));
  }
  return out;
}

size_t parseComments(View b, size_t at, const std::string& message, std::string& vendor,
                     std::vector<std::string>& comments) {
  auto need = [&](size_t n) {
    if (at > b.size() || b.size() - at < n) fail(message);
  };
  need(4);
  uint32_t vlen = u32(b, at);
  at += 4;
  need(vlen);
  vendor = str(b, at, vlen);
  at += vlen;
  need(4);
  uint32_t count = u32(b, at);
  at += 4;
  // Each comment takes at least its 4-byte length, so a count beyond that cannot be real.
  if (count > (b.size() - at) / 4) fail(message);
  comments.clear();
  comments.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    need(4);
    uint32_t len = u32(b, at);
    at += 4;
    need(len);
    comments.push_back(str(b, at, len));
    at += len;
  }
  return at;
}

}  // namespace sorvinta
