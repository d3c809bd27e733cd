/*
 * Reads an Ogg Vorbis stream into a `Meta` and writes a copy with other loop comments. `parse`
 * walks the pages once, checks them, and gathers the first three packets together with the page
 * and segment where each starts and ends. `describe` turns that result into the record, and
 * `oggSave` runs both before it writes. Saving uses the comment packet's positions to replace just
 * the pages it touches, then makes a last pass over the output, because a changed page count
 * shifts the sequence number of the pages behind.
 */
#include "core/formats/ogg.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/crc.h"
#include "core/error.h"
#include "core/formats/comments.h"
#include "core/text.h"

namespace sorvinta {

namespace {

using OggCrc = MsbCrc<32, 0x04c11db7>;

constexpr char kCorrupt[] = "破損した Ogg";
constexpr char kCorruptPage[] = "破損した Ogg page";
constexpr char kMultiple[] = "複数ストリームは非対応";
constexpr char kCrc[] = "Ogg CRC エラー";
constexpr char kNotVorbis[] = "Ogg Vorbis のみ対応（Opus 非対応）";
constexpr char kCorruptComment[] = "破損した Vorbis Comment";
constexpr char kFraming[] = "不正な framing bit";

constexpr size_t kHeader = 27;

struct Page {
  size_t offset;  // of "OggS"
  size_t size;    // header + lacing + body
  uint8_t flag;
  uint8_t segments;
  size_t body() const { return offset + kHeader + segments; }
  uint8_t lacing(View b, size_t i) const { return b[offset + kHeader + i]; }
};

// `page` indexes `Stream::pages` and `segment` that page's lacing table. A packet's `end` names
// its last segment itself, not the one after.
struct Position {
  size_t page = 0, segment = 0;
};

struct Packet {
  Bytes bytes;
  Position start, end;
};

struct Stream {
  std::vector<Page> pages;
  std::vector<Packet> packets;  // the first three
  uint32_t serial = 0;
  uint64_t frames = 0;
  // The file ends inside a page after the header packets (a copy cut short): that page is
  // left out, the audio goes as far as the whole pages.
  bool cut = false;
};

// The checksum of a page as stored, with its CRC field counted as zero.
uint32_t pageCrc(View page) {
  // Stands in for the stored checksum at bytes 22 to 25, so a page gives the same result whatever
  // that field holds.
  static constexpr uint8_t zero[4] = {};
  uint32_t r = crcUpdate(0, page.first(22));
  r = crcUpdate(r, View(zero, 4));
  return crcUpdate(r, page.subspan(26));
}

// Packets are collected across page borders until three are complete; after that, pages are only
// checked and measured. A page running past the end is an error before that point and sets `cut`
// after it.
Stream parse(View b) {
  Stream s;
  size_t off = 0;
  bool collecting = true;
  Packet current;
  bool open = false;
  while (off < b.size()) {
    size_t left = b.size() - off;
    // Past the header packets, a last page that the end of the file cuts short is no refusal.
    const bool audio = !collecting;
    // Compares only the bytes that are left, so a file ending in "Og" still counts as a page cut
    // short.
    const bool signature = std::memcmp(b.data() + off, "OggS", std::min<size_t>(left, 4)) == 0;
    // The size test comes first because `b[off + 26]` exists only when a whole fixed header is
    // left.
    if (audio && signature && (left < kHeader || left - kHeader < b[off + 26])) {
      s.cut = true;
      break;
    }
    if (left < kHeader || !signature || b[off + 4] != 0) fail(kCorrupt);
    uint8_t n = b[off + 26];
    if (left - kHeader < n) fail(kCorruptPage);
    size_t body = 0;
    for (size_t i = 0; i < n; ++i) body += b[off + kHeader + i];
    if (left - kHeader - n < body) {
      if (!audio) fail(kCorruptPage);
      s.cut = true;
      break;
    }
    Page p{off, kHeader + n + body, b[off + 5], n};
    uint32_t serial = u32(b, off + 14);
    if (s.pages.empty())
      s.serial = serial;
    else if (serial != s.serial)
      fail(kMultiple);
    View raw = b.subspan(off, p.size);
    if (pageCrc(raw) != u32(b, off + 22)) fail(kCrc);
    if (collecting) {
      size_t at = p.body();
      for (size_t i = 0; i < n && collecting; ++i) {
        uint8_t len = p.lacing(b, i);
        if (!open) {
          // The current page is pushed only at the end of the loop body, so `s.pages.size()` is
          // already its index.
          current = Packet{{}, {s.pages.size(), i}, {}};
          open = true;
        }
        View piece = b.subspan(at, len);
        current.bytes.insert(current.bytes.end(), piece.begin(), piece.end());
        at += len;
        // A segment below 255 ends the packet; 255 means it goes on, possibly on the next page,
        // which is why `open` and `current` outlive the page.
        if (len < 255) {
          current.end = {s.pages.size(), i};
          s.packets.push_back(std::move(current));
          open = false;
          collecting = s.packets.size() < 3;
        }
      }
    }
    uint64_t granule = uint64_t(u32(b, off + 6)) | uint64_t(u32(b, off + 10)) << 32;
    // A high word of all ones is skipped: it covers the value -1, which marks a page where no
    // packet ends and would otherwise win the maximum.
    if ((granule >> 32) != 0xFFFFFFFFu) s.frames = std::max(s.frames, granule);
    s.pages.push_back(p);
    off += p.size;
  }
  // Also false for a missing packet, so an empty file or one with fewer than three packets is
  // refused here.
  auto header = [&](size_t i, uint8_t type) {
    if (i >= s.packets.size()) return false;
    const Bytes& p = s.packets[i].bytes;
    return p.size() >= 7 && p[0] == type && std::memcmp(p.data() + 1, "vorbis", 6) == 0;
  };
  if (!header(0, 1) || !header(1, 3) || !header(2, 5)) fail(kNotVorbis);
  return s;
}

// Lacing values of one packet: 255 per full segment, then the remainder (0-254), so a
// length that is a multiple of 255 ends with a 0.
void lace(std::vector<uint8_t>& out, size_t length) {
  // 600 gives 255, 255, 90; 510 gives 255, 255, 0.
  out.insert(out.end(), length / 255, 255);
  out.push_back(uint8_t(length % 255));
}

// `lacing` may hold at most 255 values, since its count is stored in one byte.
void putPage(Bytes& out, uint8_t flag, const uint8_t granule[8], uint32_t serial,
             std::span<const uint8_t> lacing, View data) {
  const uint8_t head[6] = {'O', 'g', 'g', 'S', 0, flag};
  append(out, View(head, 6));
  append(out, View(granule, 8));
  append(out, word(serial));
  append(out, word(0));  // sequence number, set when the pages are renumbered
  append(out, word(0));  // checksum, likewise
  out.push_back(uint8_t(lacing.size()));
  append(out, lacing);
  append(out, data);
}

}  // namespace

uint32_t crcUpdate(uint32_t r, View bytes) { return OggCrc::update(r, bytes); }

uint32_t crc(View bytes) { return crcUpdate(0, bytes); }

namespace {

// Indexes the packets unchecked, relying on `parse` to have found all three headers.
Meta describe(View b, const Stream& s) {
  const Bytes& id = s.packets[0].bytes;
  if (id.size() < 16) fail(kNotVorbis);
  Meta m;
  m.kind = "OGG";
  m.channels = id[11];
  m.rate = u32(id, 12);
  m.frames = s.frames > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(s.frames);
  m.serial = s.serial;
  const Bytes& c = s.packets[1].bytes;
  // Offset 7 skips the type byte and "vorbis"; the framing byte is expected at the returned
  // offset.
  size_t end = parseComments(c, 7, kCorruptComment, m.vendor, m.comments);
  if (end >= c.size() || (c[end] & 1) == 0) fail(kFraming);
  m.loop = commentLoop(m.comments);
  // Counts the whole file, headers included: 1,000,000 bytes at 44100 Hz with 441,000 frames give
  // 800 kbps.
  double kbps = double(b.size()) * 8 * double(m.rate) / double(std::max<int64_t>(1, m.frames)) / 1000;
  m.bitrate = std::to_string(int64_t(roundHalfUp(kbps))) + " kbps";
  return m;
}

}  // namespace

Meta ogg(View b) { return describe(b, parse(b)); }

Bytes oggSave(View b, const std::optional<Loop>& loop) {
  Stream s = parse(b);
  if (s.cut) fail("途中で切れた Ogg にはループを保存できません");
  Meta m = describe(b, s);

  Bytes packet = {3, 'v', 'o', 'r', 'b', 'i', 's'};
  append(packet, commentBody(m.vendor, oggLoopComments(m.vendor, m.comments, loop)));
  packet.push_back(1);  // framing bit

  const Position start = s.packets[1].start, end = s.packets[1].end;
  const Page& first = s.pages[start.page];
  const Page& last = s.pages[end.page];

  // What shares the first and last pages with the comment packet stays, segment for segment.
  std::vector<uint8_t> lacing;
  size_t preBytes = 0;
  for (size_t i = 0; i < start.segment; ++i) {
    lacing.push_back(first.lacing(b, i));
    preBytes += first.lacing(b, i);
  }
  lace(lacing, packet.size());
  size_t postBytes = 0;
  // These segments may belong to a packet that continues on the next page; keeping its 255 values
  // unchanged keeps that continuation intact.
  for (size_t i = end.segment + 1; i < last.segments; ++i) {
    lacing.push_back(last.lacing(b, i));
    postBytes += last.lacing(b, i);
  }
  const size_t lastBodyEnd = last.offset + last.size;
  Bytes data;
  data.reserve(preBytes + packet.size() + postBytes);
  append(data, b.subspan(first.body(), preBytes));
  append(data, packet);
  append(data, b.subspan(lastBodyEnd - postBytes, postBytes));

  // An upper bound for the reservation: each rebuilt page is allowed a full 255-entry lacing
  // table.
  size_t total =
      first.offset + (b.size() - lastBodyEnd) + data.size() + (lacing.size() / 255 + 1) * (kHeader + 255);
  Bytes out;
  out.reserve(total);
  append(out, b.first(first.offset));

  static constexpr uint8_t kZeroGranule[8] = {};
  static constexpr uint8_t kAllOnes[8] = {255, 255, 255, 255, 255, 255, 255, 255};
  size_t at = 0, used = 0;
  while (at < lacing.size()) {
    // 300 segments become pages of 255 and 45.
    size_t n = std::min<size_t>(255, lacing.size() - at);
    bool isFirst = at == 0, isLast = at + n == lacing.size();
    // The first rebuilt page keeps its continued (1) and first-page (2) bits. A later one is
    // marked continued only if the segment before it was 255. The end-of-stream bit (4) goes to
    // the last one alone.
    uint8_t flag = isFirst ? uint8_t(first.flag & 3) : uint8_t(lacing[at - 1] == 255 ? 1 : 0);
    if (isLast) flag |= last.flag & 4;
    size_t bytes = 0;
    bool ends = false;
    for (size_t i = at; i < at + n; ++i) {
      bytes += lacing[i];
      ends = ends || lacing[i] < 255;
    }
    // The last rebuilt page takes over the old last page's granule. Earlier ones get 0 if a packet
    // ends there, else all ones, the mark for no packet end.
    const uint8_t* granule = isLast ? b.data() + last.offset + 6 : ends ? kZeroGranule : kAllOnes;
    putPage(out, flag, granule, s.serial, std::span(lacing).subspan(at, n), View(data).subspan(used, bytes));
    at += n;
    used += bytes;
  }
  append(out, b.subspan(lastBodyEnd));

  // Renumber from the first page's number (a rebuilt first page starts at 0) and re-checksum.
  uint32_t seq = start.page == 0 ? 0 : u32(b, 18);
  // `out` holds whole pages only, since `parse` checked them and a cut file was refused, so the
  // sizes need no bounds checks.
  for (size_t off = 0; off < out.size(); ++seq) {
    size_t n = out[off + 26];
    size_t size = kHeader + n;
    for (size_t i = 0; i < n; ++i) size += out[off + kHeader + i];
    // Must come before the checksum, which covers the sequence number.
    put(out, off + 18, seq);
    put(out, off + 22, pageCrc(View(out).subspan(off, size)));
    off += size;
  }
  return out;
}

}  // namespace sorvinta
