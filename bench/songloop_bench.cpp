// The song loop search on real music: each file of a list (path, known IN, known length in
// frames; length 0 for a track left as it is, -1 for one without any repeat) read with
// libsndfile, searched with the dialog's bounds, and judged. A candidate is the true loop's
// equal when its length is a whole multiple of the true length (±2 frames) and it lies where
// the audio repeats (from the true IN on). Prints the table and the totals in Markdown.
//   songloop_bench LIST
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/analysis/detect.h"

namespace {

struct Track {
  std::string path;
  int64_t in = 0, length = 0;
};

bool readAudio(const std::string& path, std::vector<std::vector<float>>& channels, double& rate) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return false;
  std::vector<float> frames(size_t(info.frames) * size_t(info.channels));
  const sf_count_t got = sf_readf_float(f, frames.data(), info.frames);
  sf_close(f);
  channels.assign(size_t(info.channels), std::vector<float>(size_t(got)));
  for (sf_count_t i = 0; i < got; ++i)
    for (int c = 0; c < info.channels; ++c)
      channels[size_t(c)][size_t(i)] = frames[size_t(i) * size_t(info.channels) + size_t(c)];
  rate = info.samplerate;
  return true;
}

// What plays after the jump against what the file plays after OUT, over 0.5 s: the level of
// their difference in dB (−∞ for the same audio).
double seamDb(const std::vector<std::vector<float>>& ch, int64_t a, int64_t b, double rate) {
  const auto n = int64_t(ch[0].size());
  const int64_t w = std::min<int64_t>(int64_t(rate / 2), n - b);
  if (w <= 0) return NAN;  // OUT at the end: the file plays nothing after it
  double diff = 0, sig = 0;
  for (const auto& c : ch)
    for (int64_t k = 0; k < w; ++k) {
      const double x = c[size_t(b + k)], y = c[size_t(a + k)];
      diff += (x - y) * (x - y);
      sig += x * x;
    }
  return 10 * std::log10((diff + 1e-30) / (sig + 1e-30));
}

std::string name(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: songloop_bench LIST\n";
    return 2;
  }
  std::ifstream list(argv[1]);
  std::vector<Track> tracks;
  for (std::string line; std::getline(list, line);) {
    std::istringstream s(line);
    Track t;
    if (s >> t.path >> t.in >> t.length) tracks.push_back(t);
  }
  int made = 0, first = 0, among = 0, seamOk = 0, restart = 0, restartLong = 0, restartWhole = 0, plain = 0,
      plainLow = 0;
  std::cout << "| Track | Seconds | True loop (IN, length s) | First candidate (IN, length s, score) | Rank "
               "of true "
               "loop | Seam cost | Seam level | Time |\n|---|---|---|---|---|---|---|---|\n";
  for (const Track& t : tracks) {
    std::vector<std::vector<float>> ch;
    double rate = 0;
    if (!readAudio(t.path, ch, rate) || ch.empty()) {
      std::cout << "| " << name(t.path) << " | unreadable |||||||\n";
      continue;
    }
    std::vector<sorvinta::Channel> views(ch.begin(), ch.end());
    const auto n = int64_t(ch[0].size());
    const double seconds = double(n) / rate;
    sorvinta::DetectInput in;
    in.channels = views;
    in.rate = rate;
    in.hi = n;
    in.minSec = std::min(2.0, std::max(0.1, std::floor(seconds * 5) / 10));
    in.maxSec = std::max(0.1, std::round(seconds * 10) / 10);
    in.mode = sorvinta::DetectMode::song;
    sorvinta::Progress progress;
    const auto t0 = std::chrono::steady_clock::now();
    const auto out = sorvinta::detect(in, progress).value_or(std::vector<sorvinta::Candidate>{});
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    int rank = 0;
    for (size_t k = 0; k < out.size() && t.length > 0 && !rank; ++k) {
      const int64_t len = out[k].end - out[k].start;
      const int64_t m = std::max<int64_t>(1, std::llround(double(len) / double(t.length)));
      if (std::llabs(len - m * t.length) <= 2 && out[k].start >= t.in - 2) rank = int(k) + 1;
    }
    char buf[512];
    std::string top = "none";
    if (!out.empty()) {
      std::snprintf(buf, sizeof buf, "%lld, %.3f, %.1f", (long long)out[0].start,
                    double(out[0].end - out[0].start) / rate, out[0].score);
      top = buf;
    }
    std::string truth = t.length > 0 ? "" : t.length == 0 ? "restart only" : "no repeat";
    if (t.length > 0) {
      std::snprintf(buf, sizeof buf, "%lld, %.3f", (long long)t.in, double(t.length) / rate);
      truth = buf;
    }
    std::string rankText = t.length > 0 ? (rank ? std::to_string(rank) : "not found") : "";
    std::string seamText, levelText;
    if (!out.empty()) {
      std::snprintf(buf, sizeof buf, "%.4f", out[0].cost);
      seamText = buf;
      const double db = seamDb(ch, out[0].start, out[0].end, rate);
      std::snprintf(buf, sizeof buf, std::isnan(db) ? "(end of file)" : "%.1f dB", db);
      levelText = buf;
    }
    if (t.length > 0) {
      ++made;
      first += rank == 1;
      among += rank > 0;
      seamOk += !out.empty() && out[0].cost <= 0.05;
    } else if (t.length == 0) {
      ++restart;
      restartLong += !out.empty() && double(out[0].end - out[0].start) >= double(n) / 4;
      bool whole = false;
      for (const auto& c : out) whole = whole || (c.start == 0 && c.end == n);
      restartWhole += whole;
      if (whole) rankText = "whole file among them";
    } else {
      ++plain;
      double best = 0;
      for (const auto& c : out) best = std::max(best, c.score);
      plainLow += best < 50;
      std::snprintf(buf, sizeof buf, "top score %.1f", best);
      rankText = buf;
    }
    std::snprintf(buf, sizeof buf, "%.0f ms", ms);
    std::cout << "| " << name(t.path) << " | " << std::llround(seconds) << " | " << truth << " | " << top
              << " | " << rankText << " | " << seamText << " | " << levelText << " | " << buf << " |\n";
  }
  std::cout << "\nMade loops: true loop or an equal first in " << first << " of " << made
            << ", among the candidates in " << among << " of " << made
            << ", first candidate's seam cost ≤ 0.05 in " << seamOk << " of " << made
            << ".\nTracks that only restart: first candidate at least a quarter of the track in "
            << restartLong << " of " << restart << ", the whole file among the candidates in " << restartWhole
            << " of " << restart << ".\nWithout any repeat: every score below 50 in " << plainLow << " of "
            << plain << ".\n";
  return 0;
}
