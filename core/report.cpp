#include "core/report.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace sorvinta {
namespace {

// Length in bytes of the white-space character at the front of s (UTF-8), or 0. The set is the
// one a JavaScript `\s` matches, so names typed with an ideographic space are caught as well.
size_t spaceAt(std::string_view s) {
  if (s.empty()) return 0;
  const auto c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') return 1;
  static constexpr std::string_view wide[] = {
      "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007",
      "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000", "\ufeff"};
  for (std::string_view w : wide)
    if (s.starts_with(w)) return w.size();
  return 0;
}

std::string quote(std::string_view cell) {
  std::string out = "\"";
  for (char c : cell) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string number(double v) {
  char buf[64];
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e21) {
    auto r = std::to_chars(buf, buf + sizeof buf, int64_t(v));
    return std::string(buf, r.ptr);
  }
  if (std::isnan(v)) return "NaN";
  // The shortest text that reads back as the same number, as the page would print it.
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  return buf;
}

std::string line(const ReportEntry& e, const std::optional<Loop>& loop) {
  std::string out = quote(reportName(e.name)) + "," + quote(e.kind) + "," + quote(number(e.rate));
  if (loop) {
    out += "," + quote(std::to_string(loop->start)) + "," + quote(std::to_string(loop->end)) + "," +
           quote(std::to_string(loop->end - loop->start)) + "," +
           quote(e.kind == "WAV" ? std::to_string(loop->count) : "");
  } else {
    out += ",\"\",\"\",\"\",\"\"";
  }
  return out;
}

}  // namespace

std::string reportName(const std::string& name) {
  std::string_view s = name;
  if (!s.empty() && (s[0] == '\t' || s[0] == '\r' || s[0] == '\n')) return "'" + name;
  while (size_t n = spaceAt(s)) s.remove_prefix(n);
  if (!s.empty() && (s[0] == '=' || s[0] == '+' || s[0] == '@' || s[0] == '-')) return "'" + name;
  return name;
}

std::string loopReport(const std::vector<ReportEntry>& entries) {
  std::string out = "\xEF\xBB\xBF";
  out += "\"File\",\"Format\",\"Rate\",\"Start\",\"End exclusive\",\"Length\",\"PlayCount\"";
  for (const ReportEntry& e : entries) {
    if (e.kind == "WAV" && !e.loops.empty()) {
      for (size_t i = 0; i < e.loops.size(); ++i)
        out += "\r\n" + line(e, i == e.loopIndex ? e.loop : e.loops[i]);
    } else {
      out += "\r\n" + line(e, e.loop);
    }
  }
  return out;
}

}  // namespace sorvinta
