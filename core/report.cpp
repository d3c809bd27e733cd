/*
 * Builds the CSV text in memory: loopReport walks the entries in order and has line make each row.
 * A name passes through reportName before quote, so an added apostrophe lands inside the quoted
 * cell. No state is kept between calls.
 */
#include "core/report.h"

#include "core/text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace sorvinta {
namespace {

std::string quote(std::string_view cell) {
  std::string out = "\"";
  for (char c : cell) {
    // A quote inside a cell is doubled, so a"b becomes "a""b".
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
    // 44100.5 fails at one digit (4e+04) and stops at six.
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
    // Four empty cells keep the row at the header's seven columns.
    out += ",\"\",\"\",\"\",\"\"";
  }
  return out;
}

}  // namespace

std::string reportName(const std::string& name) {
  std::string_view s = name;
  // Tested before the stripping below, which would remove these characters as white space.
  if (!s.empty() && (s[0] == '\t' || s[0] == '\r' || s[0] == '\n')) return "'" + name;
  // Names typed with an ideographic space before a formula character are caught as well.
  while (size_t n = spaceAtStart(s)) s.remove_prefix(n);
  // The test sees the stripped view, but the name is returned with its leading space intact.
  if (!s.empty() && (s[0] == '=' || s[0] == '+' || s[0] == '@' || s[0] == '-')) return "'" + name;
  return name;
}

std::string loopReport(const std::vector<ReportEntry>& entries) {
  std::string out = "\xEF\xBB\xBF";
  out += "\"File\",\"Format\",\"Rate\",\"Start\",\"End exclusive\",\"Length\",\"PlayCount\"";
  for (const ReportEntry& e : entries) {
    if (e.kind == "WAV" && !e.loops.empty()) {
      // A loopIndex past the list replaces no element.
      for (size_t i = 0; i < e.loops.size(); ++i)
        out += "\r\n" + line(e, i == e.loopIndex ? e.loop : e.loops[i]);
    } else {
      out += "\r\n" + line(e, e.loop);
    }
  }
  return out;
}

}  // namespace sorvinta
