// sorvinta-cli find-loop and loudness: the editor's automatic loop search and its loudness and
// peak readout, on the audio decoded from a file.
#pragma once
#include <string>
#include <vector>

namespace sorvinta::cli {

// find-loop FILE [--mode M] [--min S] [--max S] [--precision normal|fast|high] [--no-intro]
//           [--lo F] [--hi F] [--start F --end F] [--bpm B --beats N --bars K]
// Prints one JSON object with the candidates. Returns the exit status; throws Usage (see
// convert.h) for a usage error.
int findLoop(const std::vector<std::string>& args);

// loudness FILE...: one JSON object per line and file.
int loudness(const std::vector<std::string>& args);

}  // namespace sorvinta::cli
