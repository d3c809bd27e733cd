/*
 * Writes Ogg pages from groups of packets and parses pages back, so tests can both make streams
 * and check written ones. vorbisStream fills the groups with header and audio packets; build then
 * laces each group, cuts it into pages and puts a checksum from oggCrcSlow in each unless told not
 * to. In the other direction oggPages walks a file by page sizes, and fixOggCrcs uses that walk to
 * find the checksum fields. Audio packets hold pseudo-random bytes, not encoded sound.
 */
#include "support/ogg_builder.h"

#include <stdexcept>

namespace test {

namespace {
void le32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void le64(Bytes& b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
uint32_t rd32(const Bytes& b, size_t o) {
  return uint32_t(b[o]) | uint32_t(b[o + 1]) << 8 | uint32_t(b[o + 2]) << 16 | uint32_t(b[o + 3]) << 24;
}
}  // namespace

// The range must start at a page's first byte, because bytes 22 to 25 from there are the checksum
// field and count as zero. The result is therefore the same before and after the field is filled
// in.
uint32_t oggCrcSlow(const Bytes& b, size_t from, size_t to) {
  uint32_t r = 0;
  for (size_t i = from; i < to; ++i) {
    uint8_t byte = (i >= from + 22 && i < from + 26) ? 0 : b[i];
    r ^= uint32_t(byte) << 24;
    for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04c11db7u : r << 1;
  }
  return r;
}

Bytes vorbisId(uint8_t channels, uint32_t rate) {
  Bytes b = {1, 'v', 'o', 'r', 'b', 'i', 's'};
  le32(b, 0);  // version
  b.push_back(channels);
  le32(b, rate);
  le32(b, 0);
  le32(b, 128000);
  le32(b, 0);
  b.push_back(0xB8);
  b.push_back(1);
  return b;
}

Bytes vorbisComment(const std::string& vendor, const std::vector<std::string>& comments, int framing) {
  Bytes b = {3, 'v', 'o', 'r', 'b', 'i', 's'};
  le32(b, uint32_t(vendor.size()));
  b.insert(b.end(), vendor.begin(), vendor.end());
  le32(b, uint32_t(comments.size()));
  for (const std::string& c : comments) {
    le32(b, uint32_t(c.size()));
    b.insert(b.end(), c.begin(), c.end());
  }
  if (framing >= 0) b.push_back(uint8_t(framing));
  return b;
}

Bytes vorbisSetup(size_t size) {
  Bytes b = {5, 'v', 'o', 'r', 'b', 'i', 's'};
  for (size_t i = 7; i < size; ++i) b.push_back(uint8_t(i * 7));
  return b;
}

Bytes audioPacket(size_t size, uint32_t seed) {
  Bytes b(size);
  // The added 1 keeps seed 0 from giving a zero state, which the xorshift below could not leave.
  uint32_t x = seed * 2654435761u + 1;
  for (auto& v : b) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    v = uint8_t(x);
  }
  return b;
}

Bytes OggStream::build() const {
  Bytes out;
  uint32_t seq = firstSequence;
  for (size_t g = 0; g < groups.size(); ++g) {
    std::vector<uint8_t> lacing;
    Bytes data;
    for (const Bytes& p : groups[g].packets) {
      // A 600-byte packet is laced as 255, 255, 90. One of exactly 255 bytes needs 255, 0, because
      // only a value below 255 ends a packet.
      lacing.insert(lacing.end(), p.size() / 255, 255);
      lacing.push_back(uint8_t(p.size() % 255));
      data.insert(data.end(), p.begin(), p.end());
    }
    size_t at = 0, used = 0;
    // The body runs at least once, so a group without packets still yields a page with no
    // segments.
    do {
      size_t n = std::min<size_t>(255, lacing.size() - at);
      bool lastOfGroup = at + n == lacing.size();
      uint8_t flag = 0;
      // A full segment at the end of the previous page means its packet continues here. Bits 2 and
      // 4 mark the first and last page of the stream.
      if (at > 0 && lacing[at - 1] == 255) flag |= 1;
      if (g == 0 && at == 0) flag |= 2;
      if (g + 1 == groups.size() && lastOfGroup) flag |= 4;
      size_t start = out.size();
      out.insert(out.end(), {'O', 'g', 'g', 'S', 0, flag});
      le64(out, lastOfGroup ? groups[g].granule : ~uint64_t(0));
      le32(out, serial);
      le32(out, seq++);
      // Placeholder for the checksum, which can only be computed once the page's table and body
      // are in place.
      le32(out, 0);
      out.push_back(uint8_t(n));
      size_t bytes = 0;
      for (size_t i = at; i < at + n; ++i) {
        out.push_back(lacing[i]);
        bytes += lacing[i];
      }
      out.insert(out.end(), data.begin() + long(used), data.begin() + long(used + bytes));
      if (!badCrc) {
        uint32_t c = oggCrcSlow(out, start, out.size());
        for (size_t i = 0; i < 4; ++i) out[start + 22 + i] = uint8_t(c >> (8 * i));
      }
      at += n;
      used += bytes;
    } while (at < lacing.size());
  }
  return out;
}

OggStream vorbisStream(const std::vector<std::string>& comments, bool shareCommentPage, int audio,
                       uint64_t perPage, uint32_t rate, uint8_t channels) {
  OggStream s;
  s.groups.push_back({{vorbisId(channels, rate)}, 0});
  Bytes comment = vorbisComment("test vendor", comments);
  if (shareCommentPage) {
    s.groups.push_back({{comment, vorbisSetup()}, 0});
  } else {
    s.groups.push_back({{comment}, 0});
    s.groups.push_back({{vorbisSetup()}, 0});
  }
  // Packet i has 300 + 50 * i bytes; with the default perPage, the four pages end at granules
  // 1000, 2000, 3000 and 4000.
  for (int i = 0; i < audio; ++i)
    s.groups.push_back({{audioPacket(size_t(300 + 50 * i), uint32_t(i))}, perPage * uint64_t(i + 1)});
  return s;
}

std::vector<OggPageView> oggPages(const Bytes& f) {
  std::vector<OggPageView> pages;
  size_t off = 0;
  while (off < f.size()) {
    if (f.size() - off < 27) throw std::runtime_error("short page");
    OggPageView p;
    p.offset = off;
    p.flag = f[off + 5];
    p.granule = uint64_t(rd32(f, off + 6)) | uint64_t(rd32(f, off + 10)) << 32;
    p.serial = rd32(f, off + 14);
    p.sequence = rd32(f, off + 18);
    p.storedCrc = rd32(f, off + 22);
    size_t n = f[off + 26];
    p.lacing.assign(f.begin() + long(off + 27), f.begin() + long(off + 27 + n));
    size_t body = 0;
    for (uint8_t l : p.lacing) body += l;
    p.body.assign(f.begin() + long(off + 27 + n), f.begin() + long(off + 27 + n + body));
    // Two segments of 255 and 45 bytes give 27 + 2 + 300 = 329, which is also the distance to the
    // next page.
    p.size = 27 + n + body;
    pages.push_back(p);
    off += p.size;
  }
  return pages;
}

void fixOggCrcs(Bytes& f) {
  // The views hold their own copies and offsets, and no length changes, so writing to f leaves the
  // walk valid.
  for (const OggPageView& p : oggPages(f)) {
    uint32_t c = oggCrcSlow(f, p.offset, p.offset + p.size);
    for (size_t i = 0; i < 4; ++i) f[p.offset + 22 + i] = uint8_t(c >> (8 * i));
  }
}

}  // namespace test
