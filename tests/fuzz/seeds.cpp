// Writes the fuzz seed corpus: small well-formed files of every kind from the test builders,
// each also with a loop-choosing tail, into <folder>/<target>/.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "core/formats/flac.h"
#include "support/aiff_builder.h"
#include "support/flac_builder.h"
#include "support/mp3_builder.h"
#include "support/mpeg_frames.h"
#include "support/ogg_builder.h"
#include "support/riff_builder.h"

namespace fs = std::filesystem;
using sorvinta::Bytes;

// Builds a few small files of five audio kinds in memory, keyed by kind, then writes the ones each
// fuzz target needs into a folder of that target's name. A second table maps targets to kinds, so
// one file can seed several targets. Both tables must be filled before the writing loop runs, and
// the kind names in them must match. A wrong argument count ends with 2 before anything is
// written.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: sorvinta_fuzz_seeds FOLDER\n";
    return 2;
  }
  const fs::path root = argv[1];
  std::vector<test::SmplLoop> loops = {{1, 0, 10, 99, 0, 2}, {2, 0, 5, 9, 0, 0}};
  std::vector<std::string> tags = {"TITLE=x", "LOOPSTART=10", "LOOPLENGTH=50"};
  std::map<std::string, std::vector<Bytes>> kinds;
  kinds["wav"] = {test::simpleWav(200), test::simpleWav(300, 1, 24, 48000, &loops)};
  kinds["aiff"] = {test::simpleAiff(200)};
  kinds["ogg"] = {test::vorbisStream(tags).build(), test::vorbisStream({"A=b"}, true, 2).build()};
  test::FlacFile f = test::simpleFlac(1000, &tags);
  f.add(1, Bytes(16, 0));
  kinds["flac"] = {f.build(), test::simpleFlac(500, nullptr).build(),
                   sorvinta::toFLAC(test::simpleWav(5000, 2, 16, 44100, &loops))};
  Bytes mp3 = test::id3Tag(3, {{"TXXX", test::txxx("LOOPSTART", "100")}});
  Bytes frames = test::mpegFrames(test::mpegHeader(3, 1, 9, 0, 0), 8);  // 128 kbps, 417 bytes a frame
  mp3.insert(mp3.end(), frames.begin(), frames.end());
  // Junk frames of another rate, then a stream behind a VBRI information frame.
  Bytes junkAndVbri = test::mpegFrames(test::mpegHeader(0, 1, 8, 0, 3), 2);
  // 9 * 417 = 3753 bytes covers the eight frames plus one more frame length.
  sorvinta::append(junkAndVbri, test::vbriFrame(frames, 8, 9 * 417));
  sorvinta::append(junkAndVbri, frames);
  kinds["mp3"] = {mp3, frames, junkAndVbri};

  // Which kinds seed which target.
  const std::map<std::string, std::vector<std::string>> targets = {
      {"wav_read", {"wav"}},
      {"wav_save", {"wav"}},
      {"to_flac", {"wav"}},
      {"to_aiff", {"wav"}},
      {"aiff_read", {"aiff"}},
      {"aiff_save", {"aiff"}},
      {"ogg_read", {"ogg"}},
      {"ogg_save", {"ogg"}},
      {"flac_read", {"flac"}},
      {"flac_save", {"flac"}},
      {"mp3_read", {"mp3"}},
      {"dispatch", {"wav", "aiff", "ogg", "flac", "mp3"}},
      {"decode", {"wav", "aiff", "ogg", "flac", "mp3"}},
  };
  // fuzz::split takes these nine bytes off again. The low bit of 7 turns the loop on, its top
  // three bits shift by 0, and the end is 10 + 60 - 16 = 54.
  const Bytes tail = {0x07, 0, 0, 0, 10, 0, 0, 0, 60};  // a loop 10-54, tag "end"
  for (const auto& [target, use] : targets) {
    fs::create_directories(root / target);
    int n = 0;
    for (const std::string& k : use) {
      for (const Bytes& b : kinds[k]) {
        // Without the tail, a target that splits its input reads the file's own last nine bytes as
        // the loop choice.
        for (bool withTail : {false, true}) {
          Bytes file = b;
          if (withTail) file.insert(file.end(), tail.begin(), tail.end());
          // The counter runs on across kinds, so names in one folder never clash. The temporary
          // stream closes at the end of the statement.
          std::ofstream(root / target / ("seed" + std::to_string(n++)), std::ios::binary)
              .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        }
      }
    }
  }
  return 0;
}
