// sorvinta-cli render and split: long linear versions of a looping file, and its intro and loop
// body as two files.
#pragma once
#include <string>
#include <vector>

namespace sorvinta::cli {

// render FILE OUT --loops N [--fade S] [--curve C] [--to wav|flac|ogg] [--bits 16|24|32]
//        [--quality Q]
int render(const std::vector<std::string>& args);

// split FILE OUTDIR [--to wav|flac|ogg] [--bits 16|24|32] [--quality Q]
int split(const std::vector<std::string>& args);

}  // namespace sorvinta::cli
