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
