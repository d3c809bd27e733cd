// Which common players and libraries would loop a file's stored loop as it is meant.
//
// The loop of this program is half-open: frames [start, end) repeat, `end` being the first frame
// after the loop. Each reader below takes its loop from the same fields by its own rules (which
// fields, which letter case, which number syntax, an inclusive or an exclusive end), so a file
// can hold a loop that one player repeats exactly and another shortens, moves or ignores. The
// table in players.cpp states what each reader reads, with the source of the claim; only
// readers whose behaviour those sources show are listed.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/meta.h"

namespace sorvinta {

struct PlayerLoop {
  int64_t start = 0;
  int64_t end = 0;  // exclusive, as everywhere in this program
};

struct PlayerVerdict {
  std::string name;   // the player or library, with the versions the source covers
  std::string reads;  // what it reads from this kind of file
  // The loop that reader plays for these bytes, in this program's terms, or none: then it
  // plays the file without a loop (or repeats the whole file when asked to loop).
  std::optional<PlayerLoop> loop;
  bool asMeant = false;  // it repeats exactly the stored loop's frames, pass after pass
  std::string note;      // why not, or what else it does with the loop; empty when as meant
};

// The verdicts for the loop stored in `bytes`, whose record is `meta` (from audioMeta). Only
// readers that read loops from this kind of file are listed; empty when the file holds no loop,
// but for Godot 4's row on a WAV whose smpl chunk holds no loop record (it reads one all the same).
std::vector<PlayerVerdict> players(const Meta& meta, View bytes);

}  // namespace sorvinta
