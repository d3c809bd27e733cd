#include "core/formats/mp3.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string_view>

#include "core/error.h"
#include "core/text.h"

namespace sorvinta {

namespace {

constexpr size_t kHeaderSearch = 65536;

// UTF-16 as the page's TextDecoder reads it: a byte-order mark at the very start is dropped,
// unpaired surrogates and a trailing odd byte become U+FFFD.
std::string utf16(View b, bool little) {
  std::string out;
  size_t n = b.size() / 2;
  auto unit = [&](size_t k) -> uint32_t {
    return little ? uint32_t(b[2 * k] | b[2 * k + 1] << 8) : uint32_t(b[2 * k] << 8 | b[2 * k + 1]);
  };
  size_t k = 0;
  if (n > 0 && unit(0) == 0xFEFF) k = 1;
  for (; k < n; ++k) {
    uint32_t u = unit(k);
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < n && unit(k + 1) >= 0xDC00 && unit(k + 1) <= 0xDFFF) {
      appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(k + 1) - 0xDC00));
      ++k;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      appendUtf8(out, 0xFFFD);
    } else {
      appendUtf8(out, u);
    }
  }
  if (b.size() & 1) appendUtf8(out, 0xFFFD);
  return out;
}

bool frameIdOk(View b, size_t o) {
  for (size_t k = 0; k < 4; ++k) {
    uint8_t c = b[o + k];
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

void readFrames(View b, size_t tagEnd, int major, std::map<std::string, std::string>& tags) {
  size_t off = 10;
  while (tagEnd - off >= 10 && b[off] != 0) {
    if (!frameIdOk(b, off)) fail("不正な ID3 フレーム");
    uint32_t size = major == 4 ? id3Size(b, off + 4) : be32(b, off + 4);
    if (size > tagEnd - off - 10) fail("破損した ID3 フレーム");
    if (str(b, off, 4) == "TXXX" && b[off + 8] == 0 && b[off + 9] == 0) {
      std::string text = id3Text(b.subspan(off + 10, size));
      size_t nul = text.find('\0');
      // The description as the page upper-cases it: only ASCII letters and the few letters whose
      // upper case is ASCII can make one of the four names.
      std::string name = upperCase(text.substr(0, nul));
      std::string value;
      if (nul != std::string::npos) {
        size_t next = text.find('\0', nul + 1);
        value = text.substr(nul + 1, next == std::string::npos ? std::string::npos : next - nul - 1);
      }
      if (value.starts_with("\xEF\xBB\xBF")) value.erase(0, 3);
      if (name == "LOOPSTART" || name == "LOOPEND" || name == "LOOPLENGTH" || name == "LOOPCOUNT")
        tags[name] = value;
    }
    off += 10 + size;
  }
}

}  // namespace

uint32_t id3Size(View b, size_t o) {
  uint32_t v = 0;
  for (size_t k = 0; k < 4; ++k) {
    if (b[o + k] > 127) fail("不正な ID3 サイズ");
    v = v << 7 | b[o + k];
  }
  return v;
}

std::string id3Text(View body) {
  if (body.empty()) return {};
  View t = body.subspan(1);
  switch (body[0]) {
    case 0: {
      std::string out;
      for (uint8_t c : t) appendUtf8(out, c);
      return out;
    }
    case 3:
      return dec(t);
    case 1:
      return utf16(t, t.size() >= 2 && t[0] == 0xFF && t[1] == 0xFE);
    case 2:
      return utf16(t, false);
    default:
      return {};
  }
}

Meta mp3Info(View b) {
  Meta m;
  m.kind = "MP3";
  m.bitrate = "—";
  std::map<std::string, std::string> tags;
  size_t p = 0;
  if (b.size() >= 3 && str(b, 0, 3) == "ID3") {
    if (b.size() < 10) fail("破損した ID3");
    int major = b[3];
    uint8_t flags = b[5];
    uint64_t tagEnd = 10 + uint64_t(id3Size(b, 6));
    uint64_t audio = tagEnd + (major == 4 && (flags & 0x10) ? 10 : 0);
    if (audio > b.size()) fail("破損した ID3");
    p = size_t(audio);
    // Unsynchronised, extended, experimental or footed tags are skipped with their loop.
    if ((major == 3 || major == 4) && flags == 0) readFrames(b, size_t(tagEnd), major, tags);
  }
  m.id3 = int64_t(p);
  size_t limit = std::min(b.size(), p + kHeaderSearch);
  bool found = false;
  for (size_t i = p; limit >= 4 && i <= limit - 4; ++i) {
    if (b[i] != 255 || (b[i + 1] & 0xE0) != 0xE0) continue;
    int version = b[i + 1] >> 3 & 3, layer = b[i + 1] >> 1 & 3;
    int bitrate = b[i + 2] >> 4, rateIndex = b[i + 2] >> 2 & 3;
    if (version == 1 || layer != 1 || bitrate < 1 || bitrate > 14 || rateIndex > 2) continue;
    static constexpr int64_t kRates[] = {44100, 48000, 32000};
    m.rate = kRates[rateIndex] / (version == 3 ? 1 : version == 2 ? 2 : 4);
    m.channels = (b[i + 3] >> 6) == 3 ? 1 : 2;
    found = true;
    break;
  }
  if (!found) fail("MP3 Layer III ヘッダーが見つかりません");

  auto number = [&](const char* name) -> std::optional<double> {
    auto it = tags.find(name);
    if (it == tags.end()) return std::nullopt;
    return textNumber(it->second);
  };
  double nan = std::nan("");
  double start = number("LOOPSTART").value_or(nan);
  double end = tags.count("LOOPEND") ? *number("LOOPEND") : start + number("LOOPLENGTH").value_or(nan);
  double count = number("LOOPCOUNT").value_or(0);
  if (isSafeInteger(start) && isSafeInteger(end) && isInteger(count) && count >= 0 && count <= 4294967295.0) {
    Loop l;
    l.start = int64_t(start);
    l.end = int64_t(end);
    l.count = int64_t(count);
    l.tag = "length";
    m.loop = l;
  }
  return m;
}

std::string mp3Bitrate(const Meta& meta, size_t fileLength) {
  double bytes = double(fileLength) - double(meta.id3);
  double kbps = roundHalfUp(bytes * 8 * double(meta.rate) / double(std::max<int64_t>(1, meta.frames)) / 1000);
  return std::to_string(int64_t(kbps)) + " kbps";
}

}  // namespace sorvinta
