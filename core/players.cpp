// The readers, each modelled from its own source as cited, over the same fields this program
// writes. A reader is listed only where its source shows how it reads the loop; engines whose
// loop handling we could not find in their own documentation or code are left out rather than
// guessed (FMOD, Wwise, Unity, GameMaker, Ren'Py among them).
//
// Sources:
// - libsndfile, github.com/libsndfile/libsndfile: src/wav.c wav_read_smpl_chunk takes every smpl
//   record (up to 16) with `end = dwEnd + 1`, the play count, and the loop type as the mode
//   (0 forward, 1 alternating, 2 backward, other none); src/aiff.c turns the INST loops' marker
//   ids into marker positions and then sets every loop's mode to SF_LOOP_FORWARD.
// - SDL_mixer 2, github.com/libsdl-org/SDL_mixer: src/codecs/music_wav.c ParseSMPL keeps the
//   records of loop type 0 only, and the player stops at `(stop + 1)` frames, so dwEnd is the
//   last frame played, and repeats each loop its play count; src/codecs/music_ogg.c
//   (OGG_CreateFromRW) and src/codecs/music_flac.c (flac_metadata_music_cb) read LOOPSTART,
//   LOOPLENGTH and LOOPEND in any letter case (also LOOP_START, LOOP-START, ...) with strtoull /
//   strtoll in base 10; whichever of LOOPLENGTH and LOOPEND comes later in the list decides the
//   end; the end is exclusive (the decoder stops at pcm position >= loop_end and seeks to
//   loop_start); the loop is dropped unless it lies inside the stream.
// - RPG Maker MV, github.com/rpgtkoolmv/corescript: js/rpg_core/WebAudio.js _readOgg walks the Ogg
//   pages and hands _readMetaData the comment header's first segment only; that scans for
//   "LOOP" and matches /LOOPSTART=([0-9]+)/ and /LOOPLENGTH=([0-9]+)/ (upper case, digits only)
//   on the text up to the next zero byte; the loop is start .. start + length in seconds through
//   Web Audio, and without a length the whole file repeats. LOOPEND is never read.
// - Godot 4, github.com/godotengine/godot: AudioStreamWAV::load_from_buffer (the WAV importer's
//   "Detect From WAV" loop mode) skips ten u32 of the smpl body and reads the first record's
//   type (0, 1, 2 kept), start and end as loop_begin and loop_end, without the loop count field
//   or the play count. Its mixer plays up to loop_end inclusive but wraps to loop_begin + 1 on a
//   forward loop, so every repeat after the first leaves out frame IN (issue #119778, open).
#include "core/players.h"

#include <cstring>
#include <string_view>

#include "core/formats/wav.h"

namespace sorvinta {
namespace {

bool asciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool digit(uint8_t c) { return c >= '0' && c <= '9'; }

// C's strtoull / strtoll in base 10 as those readers call them: leading white space, a sign,
// then the longest run of digits (none gives 0). Values saturate at 2^62, far past any frame
// count, so that a sum or difference of two of them cannot overflow.
constexpr int64_t kLimit = int64_t(1) << 62;
int64_t cDecimal(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && asciiSpace(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int64_t v = 0;
  for (; i < s.size() && digit(uint8_t(s[i])); ++i) {
    int d = s[i] - '0';
    v = v > (kLimit - d) / 10 ? kLimit : v * 10 + d;
  }
  return negative ? -v : v;
}

bool sameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}

// SDL_mixer's comment loop. Time values ("HH:MM:SS.mmm") are not modelled: such a value is no
// number to this program either, so a file with one holds no loop here.
std::optional<PlayerLoop> sdlCommentLoop(const Meta& m, bool flac) {
  int64_t start = flac ? 0 : -1, end = 0, length = 0;
  bool byLength = false;
  for (const std::string& c : m.comments) {
    size_t eq = c.find('=');
    std::string name = c.substr(0, eq);
    std::string_view value =
        eq == std::string::npos ? std::string_view() : std::string_view(c).substr(eq + 1);
    if (name.size() > 4 && (name[4] == '_' || name[4] == '-')) name.erase(4, 1);
    if (sameAscii(name, "LOOPSTART")) {
      start = cDecimal(value);
    } else if (sameAscii(name, "LOOPLENGTH")) {
      length = cDecimal(value);
      byLength = true;
    } else if (sameAscii(name, "LOOPEND")) {
      end = cDecimal(value);
      byLength = false;
    }
  }
  if (byLength)
    end = start + length;
  else
    length = end - start;
  if (flac) {
    if (start < 0 || length < 0 || end < 0) return std::nullopt;
    if (end > 0 && end <= m.frames && start < end) return PlayerLoop{start, end};
    return std::nullopt;
  }
  if ((start >= 0 || end > 0) && (start < end || end == 0) && start < m.frames && end <= m.frames)
    return PlayerLoop{start < 0 ? 0 : start, end == 0 ? m.frames : end};
  return std::nullopt;
}

// RPG Maker MV's scan over the file's own bytes, page by page as _readOgg walks them.
std::optional<PlayerLoop> rpgMakerLoop(View b) {
  int64_t start = 0, length = 0, rate = 0;
  auto four = [&](size_t at, const char* s) { return at + 4 <= b.size() && std::memcmp(&b[at], s, 4) == 0; };
  auto scan = [&](size_t index, size_t size) {
    for (size_t i = index; i + 10 < index + size; ++i) {
      if (!four(i, "LOOP")) continue;
      std::string text;
      while (i < b.size() && b[i] > 0) text += char(b[i++]);
      auto field = [&](std::string_view key, int64_t& out) {
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
          size_t d = at + key.size();
          if (d >= text.size() || !digit(uint8_t(text[d]))) continue;
          size_t e = d;
          while (e < text.size() && digit(uint8_t(text[e]))) ++e;
          out = cDecimal(std::string_view(text).substr(d, e - d));
          return;
        }
      };
      field("LOOPSTART=", start);
      field("LOOPLENGTH=", length);
    }
  };
  size_t i = 0;
  while (four(i, "OggS") && i + 27 <= b.size()) {
    size_t n = b[i + 26];
    i += 27;
    if (i + n > b.size()) break;
    View lacing = b.subspan(i, n);
    i += n;
    bool vorbis = false;
    for (uint8_t s : lacing) {
      if (four(i + 1, "vorb")) {
        if (b[i] == 1 && i + 16 <= b.size()) rate = u32(b, i + 12);
        if (b[i] == 3) scan(i, s);
        vorbis = true;
      }
      i += s;
    }
    if (!vorbis) break;
  }
  if (length > 0 && rate > 0) return PlayerLoop{start, start + length};
  return std::nullopt;
}

bool same(const std::optional<PlayerLoop>& a, const Loop& b) {
  return a && a->start == b.start && a->end == b.end;
}

PlayerVerdict verdict(std::string name, std::string reads, std::optional<PlayerLoop> loop,
                      const Loop& stored) {
  PlayerVerdict v{std::move(name), std::move(reads), loop, same(loop, stored), ""};
  if (!loop)
    v.note = "reads no loop: the file plays through (or repeats whole)";
  else if (!v.asMeant)
    v.note = "reads another loop than the one stored";
  return v;
}

void wavPlayers(const Meta& m, std::vector<PlayerVerdict>& out) {
  const Loop& first = m.loops.front();
  {
    PlayerVerdict v =
        verdict("libsndfile",
                "WAV smpl: every loop record (up to 16), start and dwEnd + 1, type as the loop mode, "
                "play count",
                PlayerLoop{first.start, first.end}, first);
    if (first.type > 2) {
      v.asMeant = false;
      v.note = "loop type " + std::to_string(first.type) + " reads as SF_LOOP_NONE";
    }
    out.push_back(v);
  }
  {
    size_t k = 0;
    while (k < m.loops.size() && m.loops[k].type != 0) ++k;
    std::optional<PlayerLoop> loop;
    if (k < m.loops.size()) loop = PlayerLoop{m.loops[k].start, m.loops[k].end};
    PlayerVerdict v =
        verdict("SDL_mixer 2",
                "WAV smpl: loop records of type 0 (forward) only, dwEnd inclusive, repeated their play "
                "count",
                loop, first);
    if (!loop)
      v.note = "no forward loop (type 0): the file plays through";
    else if (k > 0)
      v.note = "the first record's loop type " + std::to_string(first.type) + " is skipped; record " +
               std::to_string(k + 1) + " plays";
    out.push_back(v);
  }
  {
    std::optional<PlayerLoop> loop;
    if (first.type <= 2) loop = PlayerLoop{first.start, first.end};
    PlayerVerdict v =
        verdict("Godot 4",
                "WAV smpl: the first loop record's type (0, 1, 2), start and dwEnd as loop_begin and "
                "loop_end; no play count",
                loop, first);
    if (!loop) {
      v.note = "loop type " + std::to_string(first.type) + " is not read: no loop";
    } else if (first.type == 0) {
      v.asMeant = false;
      v.note = "every repeat starts one frame late, at IN + 1 (godotengine/godot issue 119778)";
    } else {
      v.asMeant = false;
      v.note = "plays it ping-pong or backward; how those wrap is not known here";
    }
    if (loop && first.count != 0) v.note += "; the play count " + std::to_string(first.count) + " is ignored";
    out.push_back(v);
  }
}

// Godot 4 on a smpl chunk that holds no loop record: it reads its loop record at the same place
// all the same (ten u32 into the body), so it takes whatever bytes follow the chunk's header for
// one, and zeros past the end of the file. A removed loop leaves such a chunk behind.
std::optional<PlayerVerdict> godotEmptySmpl(View bytes) {
  WavFile f = wavParse(bytes);
  if (!f.smpl) return std::nullopt;
  const size_t body = size_t(f.chunks[*f.smpl].body.data() - bytes.data());
  auto field = [&](size_t k) {
    const size_t at = body + 40 + 4 * k;
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
      if (at + i < bytes.size()) v |= uint32_t(bytes[at + i]) << (8 * i);
    return v;
  };
  const uint32_t type = field(0), start = field(1), last = field(2);
  // A type it does not read leaves the file without a loop there too: nothing to say.
  if (type > 2) return std::nullopt;
  PlayerVerdict v{"Godot 4",
                  "WAV smpl: the first loop record's type (0, 1, 2), start and dwEnd as loop_begin and "
                  "loop_end; no play count",
                  PlayerLoop{int64_t(start), int64_t(last) + 1}, false, ""};
  v.note = "the smpl chunk holds no loop record, but Godot reads the bytes after its header as one (type " +
           std::to_string(type) + ", start " + std::to_string(start) + ", end " + std::to_string(last) +
           ") and loops them";
  return v;
}

}  // namespace

std::vector<PlayerVerdict> players(const Meta& meta, View bytes) {
  std::vector<PlayerVerdict> out;
  if (meta.kind == "WAV" && meta.loops.empty()) {
    if (auto v = godotEmptySmpl(bytes)) out.push_back(*v);
    return out;
  }
  if (!meta.loop) return out;
  const Loop& stored = *meta.loop;
  if (meta.kind == "WAV" && !meta.loops.empty()) {
    wavPlayers(meta, out);
  } else if (meta.kind == "AIFF") {
    PlayerVerdict v =
        verdict("libsndfile", "AIFF INST sustain loop: marker positions, the end marker exclusive",
                PlayerLoop{stored.start, stored.end}, stored);
    if (stored.type != 0) {
      v.asMeant = false;
      v.note = "reports the forward/backward loop as forward (SF_LOOP_FORWARD)";
    }
    out.push_back(v);
  } else if (meta.kind == "OGG" || meta.kind == "FLAC") {
    bool flac = meta.kind == "FLAC";
    out.push_back(
        verdict("SDL_mixer 2",
                std::string(flac ? "FLAC VORBIS_COMMENT" : "Ogg Vorbis comments") +
                    ": LOOPSTART with LOOPLENGTH or LOOPEND (the later of the two), any letter case, "
                    "decimal digits, end exclusive",
                sdlCommentLoop(meta, flac), stored));
    if (!flac) {
      PlayerVerdict v =
          verdict("RPG Maker MV",
                  "Ogg Vorbis comments: LOOPSTART and LOOPLENGTH in upper case, decimal digits, within "
                  "the comment header's first 255 bytes; LOOPEND is not read",
                  rpgMakerLoop(bytes), stored);
      if (!v.loop)
        v.note = stored.tag == "end"
                     ? "LOOPEND is not read and there is no LOOPLENGTH: the whole file repeats"
                     : "no upper-case LOOPSTART and LOOPLENGTH within the comment header's first 255 "
                       "bytes: the whole file repeats";
      out.push_back(v);
    }
  }
  return out;
}

}  // namespace sorvinta
