// The edit and export bindings of the core module under Node give what the native core gives on
// the same input: the same bytes, frames, loops, notes and refusals. The curves and steps
// compared here are pure arithmetic; the rate change, whose filter table uses the maths
// library, is compared within a tolerance.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/convert/convert.h"
#include "core/edit/edit.h"
#include "core/edit/float_wav.h"
#include "support/error_of.h"
#include "support/ogg_tools.h"
#include "support/riff_builder.h"
#include "support/wav_fixture.h"

namespace {

using json = nlohmann::json;
using sorvinta::Bytes;
using test::quote;
using test::run;

// The third and fourth numbers are the first and last frame of a loop, last frame included, so
// these loops cover 500 to 3000 and 1500 to 1800 when the end is counted as one past the last. The
// second lies inside the first, which lets one cut meet both loops in different ways.
const std::vector<test::SmplLoop> kLoops = {{4, 0, 500, 2999, 2, 3}, {0, 1, 1500, 1799, 0, 0}};

// Every job runs twice on the same input: natively through a lambda, and in a Node process that
// reads the calls from a JSON file. Node answers with one line of JSON per job and leaves the
// bytes in that job's own output file.
TEST(EditModule, SameResultsAsNative) {
  // A missing module fails the test instead of skipping it, so a build without the WebAssembly
  // tree can't pass unnoticed.
  ASSERT_TRUE(std::filesystem::exists(SORVINTA_CORE_MODULE))
      << "the core module is missing (build the WebAssembly tree first): " << SORVINTA_CORE_MODULE;
  test::Scratch s;
  const auto at = [&](const std::string& n) { return s.path(n).string(); };
  test::Riff r;
  // The chunks written by sox are kept and a loop chunk and a cue chunk are added behind them, so
  // the edits also have metadata to carry over or drop.
  r.chunks = test::riffParts(test::soxWav(s.dir, 24, 2, 4000));
  r.add("smpl", test::smplBody(kLoops));
  r.add("cue ", Bytes(28, 1));
  const Bytes wav = r.build();
  // Node reads this file by its path while the native calls take the bytes in memory. Both sides
  // must start from the same data.
  test::writeFile(at("in.wav"), wav);

  std::vector<float> left(3000), right(3000);
  // The patterns repeat after 97 and 31 frames and differ in range (left -0.5 to about 0.49, right
  // 0 to -0.75), so swapped channels or a shift of one frame change the output.
  for (size_t i = 0; i < 3000; ++i) {
    left[i] = float(i % 97) / 97.0f - 0.5f;
    right[i] = float(i % 31) / -40.0f;
  }
  // The samples travel as raw 4-byte floats, 12000 bytes per channel, so Node gets the exact bits
  // with no rounding through decimal text.
  test::writeFile(at("l.f32"), {reinterpret_cast<const uint8_t*>(left.data()), left.size() * 4});
  test::writeFile(at("r.f32"), {reinterpret_cast<const uint8_t*>(right.data()), right.size() * 4});
  sorvinta::AudioView audio;
  audio.rate = 22050;
  audio.frames = 3000;
  audio.channels = {left, right};
  // The JSON values here repeat the native audio, meta and loop values. A change to one side must
  // be made on the other too, or the two runs no longer get the same input.
  const json audioArg = {{"f32", {at("l.f32"), at("r.f32")}}, {"sampleRate", 22050}, {"length", 3000}};
  const json file = {{"file", at("in.wav")}};
  const json oggMeta = {{"kind", "OGG"}, {"rate", 22050}, {"frames", 3000}, {"channels", 2}};
  sorvinta::Meta meta;
  meta.kind = "OGG";
  meta.rate = 22050;
  meta.frames = 3000;
  meta.channels = 2;
  sorvinta::Loop loop;
  loop.start = 100;
  loop.end = 2900;
  loop.count = 2;
  const json loopArg = {{"start", 100}, {"end", 2900}, {"count", 2}};

  // Each job: the binding's call and the native call it must equal (bytes, or the error).
  struct Job {
    json call;
    // The lambdas capture the test's locals by reference and run further down in the same scope,
    // while those locals are still alive.
    std::function<sorvinta::EditResult()> native;
  };
  // Wraps calls that return plain bytes so that all jobs share one return type. Frames, loops and
  // dropped keep their defaults, which do no harm as long as the reply carries no "frames" key.
  auto bytesOnly = [](Bytes b) {
    sorvinta::EditResult e;
    e.bytes = std::move(b);
    return e;
  };
  // The table holds no expected results: the native run decides both the bytes and whether a call
  // is refused. The start of 0.5 probes a position that is not a whole frame, and the export of
  // 3100 frames asks for more than the 3000 supplied.
  std::vector<Job> jobs = {
      {{{"fn", "cutWavBytes"}, {"args", {file, 1000, 2000, false}}},
       [&] { return sorvinta::cutWavBytes(wav, 1000, 2000, false); }},
      {{{"fn", "cutWavBytes"}, {"args", {file, 600, 1600, true}}},
       [&] { return sorvinta::cutWavBytes(wav, 600, 1600, true); }},
      {{{"fn", "cutWavBytes"}, {"args", {file, 0, 4000, false}}},
       [&] { return sorvinta::cutWavBytes(wav, 0, 4000, false); }},
      {{{"fn", "fxW"}, {"args", {file, "in", 100, 2100, "linear"}}},
       [&] {
         return sorvinta::fxW(wav, "in", 100, 2100, {"linear", 1, {}});
       }},
      {{{"fn", "fxW"}, {"args", {file, "out", 10, 3999, "smooth"}}},
       [&] {
         return sorvinta::fxW(wav, "out", 10, 3999, {"smooth", 1, {}});
       }},
      {{{"fn", "fxW"}, {"args", {file, "silence", 1500, 800, nullptr}}},
       [&] { return sorvinta::fxW(wav, "silence", 1500, 800, {}); }},
      {{{"fn", "fxW"}, {"args", {file, "amp", 0, 4000, {{"g", 1.5}, {"dc", {0.01, -0.02}}}}}},
       [&] {
         return sorvinta::fxW(wav, "amp", 0, 4000, {"", 1.5, {0.01, -0.02}});
       }},
      {{{"fn", "fxW"}, {"args", {file, "in", 0.5, 10, "linear"}}},
       [&] { return sorvinta::fxW(wav, "in", 0.5, 10, {}); }},
      {{{"fn", "cutOggToWav"}, {"args", {oggMeta, loopArg, audioArg, 200, 700, false}}},
       [&] { return sorvinta::cutOggToWav(meta, loop, &audio, 200, 700, false); }},
      {{{"fn", "fxO"}, {"args", {oggMeta, loopArg, audioArg}}},
       [&] { return bytesOnly(sorvinta::fxO(meta, loop, &audio)); }},
      {{{"fn", "exportWav"}, {"args", {audioArg, 3100, 16, json::array({loopArg})}}},
       [&] { return bytesOnly(sorvinta::exportWav(audio, 3100, 16, {loop})); }},
      {{{"fn", "exportWav"}, {"args", {audioArg, 3000, 24, json::array()}}},
       [&] { return bytesOnly(sorvinta::exportWav(audio, 3000, 24, {})); }},
  };
  json calls = json::array();
  for (size_t i = 0; i < jobs.size(); ++i) {
    // The output path goes into a copy, so the call printed in a failure trace stays free of
    // scratch paths.
    json c = jobs[i].call;
    c["out"] = at("out" + std::to_string(i));
    calls.push_back(c);
  }
  { std::ofstream(at("jobs.json")) << calls.dump(); }
  // Standard error is merged into the output so that a crash in Node shows up in the failure
  // message. The replies are matched by line order, so a stray line would shift all that follow.
  auto res = run(quote(SORVINTA_NODE) + " " + quote(SORVINTA_EDIT_SCRIPT) + " " +
                 quote(SORVINTA_CORE_MODULE) + " " + quote(at("jobs.json")) + " 2>&1");
  ASSERT_EQ(res.status, 0) << res.output;
  std::istringstream lines(res.output);
  std::string line;
  for (size_t i = 0; i < jobs.size(); ++i) {
    SCOPED_TRACE(jobs[i].call.dump());
    ASSERT_TRUE(std::getline(lines, line));
    const json got = json::parse(line);
    std::string nativeError;
    sorvinta::EditResult want;
    // When the native call is refused, the module must give the same message text. A reply without
    // an error reads as an empty string and fails the comparison; there are then no bytes to
    // compare.
    nativeError = test::errorOf([&] { want = jobs[i].native(); });
    if (!nativeError.empty()) {
      EXPECT_EQ(got.value("error", ""), nativeError);
      continue;
    }
    ASSERT_TRUE(got.contains("ok")) << line;
    EXPECT_TRUE(test::readFile(at("out" + std::to_string(i))) == want.bytes);
    const json& ok = got["ok"];
    // The shape of the reply differs by binding, so frames, dropped and loops are compared where
    // the reply has them.
    if (ok.is_object() && ok.contains("frames")) {
      EXPECT_EQ(ok["frames"], want.frames);
      EXPECT_EQ(ok["dropped"].get<std::vector<std::string>>(), want.dropped);
      if (ok.contains("loops")) {
        ASSERT_EQ(ok["loops"].size(), want.loops.size());
        for (size_t k = 0; k < want.loops.size(); ++k) {
          EXPECT_EQ(ok["loops"][k]["start"], want.loops[k].start);
          EXPECT_EQ(ok["loops"][k]["end"], want.loops[k].end);
          EXPECT_EQ(ok["loops"][k]["count"], want.loops[k].count);
        }
      }
    }
  }

  // The rate change, within a tolerance of the native result.
  json renderJob =
      json::array({{{"fn", "render"}, {"args", {audioArg, 1, 44100, 6000}}, {"out", at("render")}}});
  { std::ofstream(at("render.json")) << renderJob.dump(); }
  res = run(quote(SORVINTA_NODE) + " " + quote(SORVINTA_EDIT_SCRIPT) + " " + quote(SORVINTA_CORE_MODULE) +
            " " + quote(at("render.json")) + " 2>&1");
  ASSERT_EQ(res.status, 0) << res.output;
  const auto native = sorvinta::render(audio, 1, 44100, 6000);
  const Bytes got = test::readFile(at("render"));
  // One channel of 6000 floats is 24000 bytes. The size has to be asserted before the loop, which
  // reads up to the last of them.
  ASSERT_EQ(got.size(), 6000u * 4);
  for (size_t i = 0; i < 6000; ++i) {
    float v;
    std::memcpy(&v, got.data() + 4 * i, 4);
    ASSERT_NEAR(v, native[0][i], 1e-6) << i;
  }
}

}  // namespace
