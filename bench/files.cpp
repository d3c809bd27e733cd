/*
 * Builds WAV and Ogg Vorbis files in memory, filled with repeatable pseudo-random bytes, as
 * benchmark input. The WAV side assembles RIFF chunks, with an optional smpl loop; the Ogg side
 * writes the header packets and then audio pages until the requested size is reached. The
 * containers are well formed, but the Vorbis setup and audio packets hold noise after their first
 * bytes, so they suit code that reads or rewrites the container and not a decoder.
 */
#include "bench/files.h"

#include <string>
#include <vector>

#include "core/formats/ogg.h"
#include "core/formats/wav.h"

namespace bench {

using sorvinta::Bytes;

namespace {

void noise(Bytes& b, size_t from, uint32_t seed) {
  // Xorshift never leaves zero, so the lowest bit is forced on. The same seed gives the same bytes
  // on every run.
  uint32_t x = seed | 1;
  for (size_t i = from; i < b.size(); ++i) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b[i] = uint8_t(x >> 7);
  }
}

Bytes fmt() {
  Bytes f;
  sorvinta::append(f, sorvinta::B16(0));
  f = {1, 0, 2, 0};
  sorvinta::append(f, sorvinta::word(44100));
  sorvinta::append(f, sorvinta::word(44100 * 4));
  f.insert(f.end(), {4, 0, 16, 0});
  return f;
}

Bytes wav(size_t dataBytes, bool loop) {
  // Keeps whole frames: 16-bit stereo takes 4 bytes per frame.
  dataBytes -= dataBytes % 4;
  Bytes data(dataBytes);
  noise(data, 0, 12345);
  std::vector<Bytes> parts = {sorvinta::chunk("fmt ", fmt())};
  if (loop) {
    Bytes smpl(36, 0);
    sorvinta::put(smpl, 28, 1);
    Bytes rec(24, 0);
    sorvinta::put(rec, 8, 1000);
    // The end in a smpl record is the last frame played, hence the - 1: 500,000,000 bytes give
    // 124,999,999.
    sorvinta::put(rec, 12, uint32_t(dataBytes / 4 - 1));
    sorvinta::append(smpl, rec);
    parts.push_back(sorvinta::chunk("smpl", smpl));
  }
  parts.push_back(sorvinta::chunk("data", data));
  data = {};
  std::vector<sorvinta::View> views(parts.begin(), parts.end());
  return sorvinta::riff(views);
}

void page(Bytes& out, uint8_t flag, uint64_t granule, uint32_t seq, const std::vector<Bytes>& packets) {
  size_t start = out.size();
  out.insert(out.end(), {'O', 'g', 'g', 'S', 0, flag});
  for (int i = 0; i < 8; ++i) out.push_back(uint8_t(granule >> (8 * i)));
  sorvinta::append(out, sorvinta::word(0xBE7C4));
  sorvinta::append(out, sorvinta::word(seq));
  sorvinta::append(out, sorvinta::word(0));
  std::vector<uint8_t> lacing;
  for (const Bytes& p : packets) {
    // A packet's length is a run of 255s closed by a smaller value, which must be there even when
    // it is 0. 4000 bytes become fifteen 255s and 175. The count is stored in one byte, so a page
    // can take at most 255 such values.
    lacing.insert(lacing.end(), p.size() / 255, 255);
    lacing.push_back(uint8_t(p.size() % 255));
  }
  out.push_back(uint8_t(lacing.size()));
  sorvinta::append(out, lacing);
  for (const Bytes& p : packets) sorvinta::append(out, p);
  // The checksum covers the page with its own field at offset 22 still zero, so it can only be
  // filled in once everything else is written.
  sorvinta::put(out, start + 22, sorvinta::crc(sorvinta::View(out).subspan(start)));
}

Bytes packet(std::initializer_list<uint8_t> head, size_t size) {
  Bytes p(head);
  p.resize(size);
  // Noise starts after the head, so the packet type stays readable. The size is the seed, so
  // packets of equal size and head are identical.
  noise(p, head.size(), uint32_t(size));
  return p;
}

}  // namespace

Bytes wavOfSize(size_t bytes) { return wav(bytes, true); }

Bytes stereoWav(double seconds) { return wav(size_t(seconds * 44100) * 4, false); }

Bytes oggOfSize(size_t bytes) {
  Bytes out;
  out.reserve(bytes + 8192);
  Bytes id = {1, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, 2};
  sorvinta::append(id, sorvinta::word(44100));
  id.resize(30, 0);
  // The last byte of the identification header carries the framing bit, as does the byte that ends
  // the comment header below.
  id.back() = 1;
  Bytes comment = {3, 'v', 'o', 'r', 'b', 'i', 's'};
  std::vector<std::string> tags = {"TITLE=bench", "LOOPSTART=1000", "LOOPLENGTH=100000"};
  sorvinta::append(comment, sorvinta::word(5));
  sorvinta::append(comment, sorvinta::view("bench"));
  sorvinta::append(comment, sorvinta::word(uint32_t(tags.size())));
  for (const std::string& t : tags) {
    sorvinta::append(comment, sorvinta::word(uint32_t(t.size())));
    sorvinta::append(comment, sorvinta::view(t));
  }
  comment.push_back(1);
  uint32_t seq = 0;
  page(out, 2, 0, seq++, {id});
  page(out, 0, 0, seq++, {comment, packet({5, 'v', 'o', 'r', 'b', 'i', 's'}, 3000)});
  uint64_t granule = 0;
  // Each page adds 27 + 16 + 4000 = 4043 bytes, so the result can pass the requested size by less
  // than one page.
  while (out.size() < bytes) {
    granule += 1024;
    page(out, out.size() + 8192 >= bytes ? 4 : 0, granule, seq++, {packet({0}, 4000)});
  }
  return out;
}

}  // namespace bench
