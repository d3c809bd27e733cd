// `info`'s "players" on files of every tag form and container, made by sox, vorbiscomment,
// metaflac, the tests' own RIFF builder and the tool's writer: which readers loop the stored loop
// as meant, and the loop each one would play. The libsndfile rows are checked against libsndfile
// itself, and the SDL_mixer rows of Ogg and FLAC files against SDL_mixer's own loop (its API
// gives no loop of a WAV file).
#include <SDL.h>
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "support/ogg_tools.h"
#include "support/riff_builder.h"
#include "support/wav_fixture.h"

namespace {

using json = nlohmann::json;
using test::quote;
using test::run;

#ifdef SORVINTA_CLI
const std::string kCli = SORVINTA_CLI;
#endif

// SDL_mixer on its dummy audio driver: the loop it took from a file, in frames at `rate`.
class SdlMixer {
 public:
  SdlMixer() {
    SDL_setenv("SDL_AUDIODRIVER", "dummy", 1);
    ok_ = SDL_Init(SDL_INIT_AUDIO) == 0;
    if (ok_) Mix_Init(MIX_INIT_OGG | MIX_INIT_FLAC);
    ok_ = ok_ && Mix_OpenAudio(44100, MIX_DEFAULT_FORMAT, 2, 1024) == 0;
    if (!ok_) error_ = SDL_GetError();
  }
  ~SdlMixer() {
    if (ok_) Mix_CloseAudio();
    Mix_Quit();
    SDL_Quit();
  }
  SdlMixer(const SdlMixer&) = delete;
  SdlMixer& operator=(const SdlMixer&) = delete;
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  // Start and end (exclusive) of the music's loop; none when SDL_mixer took no loop.
  std::optional<std::pair<int64_t, int64_t>> loop(const std::string& path, int64_t rate) const {
    Mix_Music* music = Mix_LoadMUS(path.c_str());
    if (!music) {
      ADD_FAILURE() << path << ": " << Mix_GetError();
      return std::nullopt;
    }
    const double start = Mix_GetMusicLoopStartTime(music), end = Mix_GetMusicLoopEndTime(music);
    Mix_FreeMusic(music);
    if (start < 0 || end < 0) return std::nullopt;
    return std::make_pair(std::llround(start * double(rate)), std::llround(end * double(rate)));
  }

 private:
  bool ok_ = false;
  std::string error_;
};

struct Expect {
  std::optional<std::pair<int64_t, int64_t>> loop;  // start, end exclusive; none: no loop
  bool asMeant;
};

class Players : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef SORVINTA_CLI
    GTEST_SKIP() << "sorvinta-cli is not part of this build";
#endif
    for (const char* tool : {"sox", "vorbiscomment", "metaflac"})
      ASSERT_TRUE(test::haveTool(tool)) << tool << " is needed for these tests";
  }
  std::string at(const std::string& name) const { return scratch.path(name).string(); }
  void make(const std::string& command) {
    auto r = run(command + " 2>&1");
    ASSERT_EQ(r.status, 0) << command << "\n" << r.output;
  }
  void tone(const std::string& name) {
    make("sox -n -r 44100 -c 2 " + quote(at(name)) + " synth 1 sine 440");
  }
  void writeLoop(const std::string& in, const std::string& out, const std::string& options) {
    make(quote(kCli) + " write-loop " + quote(at(in)) + " " + quote(at(out)) + " " + options);
  }
  // A sox Ogg whose comment list is replaced by these fields, in this order.
  void oggTags(const std::string& out, const std::vector<std::string>& tags) {
    tone(out + ".src.ogg");
    std::string command = "vorbiscomment -w";
    for (const std::string& t : tags) command += " -t " + quote(t);
    make(command + " " + quote(at(out + ".src.ogg")) + " " + quote(at(out)));
  }
  test::Scratch scratch;
};

TEST_F(Players, EachReaderLoopsTheStoredLoopByItsOwnRules) {
  using test::SmplLoop;
  const std::vector<SmplLoop> forward = {{0, 0, 100, 39999, 0, 2}};
  const std::vector<SmplLoop> pingPongFirst = {{0, 1, 10, 99, 0, 0}, {1, 0, 200, 2999, 0, 0}};
  const std::string longText = "DESCRIPTION=" + std::string(300, 'x');
  struct Case {
    const char* name;
    std::function<void()> make;
    std::map<std::string, Expect> expect;  // reader -> verdict; every listed reader, no others
  };
  const std::vector<Case> cases = {
      // smpl stores the last frame of the loop; Godot wraps one frame late on a forward loop.
      {"forward.wav",
       [&] { test::writeFile(at("forward.wav"), test::simpleWav(48000, 2, 16, 44100, &forward)); },
       {{"libsndfile", {{{100, 40000}}, true}},
        {"SDL_mixer 2", {{{100, 40000}}, true}},
        {"Godot 4", {{{100, 40000}}, false}}}},
      // SDL_mixer takes forward loops only: the ping-pong first record is passed over.
      {"pingpong-first.wav",
       [&] {
         test::writeFile(at("pingpong-first.wav"), test::simpleWav(48000, 2, 16, 44100, &pingPongFirst));
       },
       {{"libsndfile", {{{10, 100}}, true}},
        {"SDL_mixer 2", {{{200, 3000}}, false}},
        {"Godot 4", {{{10, 100}}, false}}}},
      {"length.ogg",
       [&] { tone("in.ogg"), writeLoop("in.ogg", "length.ogg", "--start 100 --end 40000 --tag length"); },
       {{"SDL_mixer 2", {{{100, 40000}}, true}}, {"RPG Maker MV", {{{100, 40000}}, true}}}},
      // LOOPSTART with LOOPEND only: RPG Maker finds no LOOPLENGTH.
      {"end.ogg",
       [&] { tone("in2.ogg"), writeLoop("in2.ogg", "end.ogg", "--start 100 --end 40000 --tag end"); },
       {{"SDL_mixer 2", {{{100, 40000}}, true}}, {"RPG Maker MV", {std::nullopt, false}}}},
      {"both.ogg",
       [&] { tone("in3.ogg"), writeLoop("in3.ogg", "both.ogg", "--start 100 --end 40000 --tag both"); },
       {{"SDL_mixer 2", {{{100, 40000}}, true}}, {"RPG Maker MV", {{{100, 40000}}, true}}}},
      // Loop fields after a long comment, past the header's first 255 bytes, as another tool
      // may leave them.
      {"far.ogg",
       [&] {
         oggTags("far.ogg", {longText, "LOOPSTART=100", "LOOPLENGTH=39900"});
       },
       {{"SDL_mixer 2", {{{100, 40000}}, true}}, {"RPG Maker MV", {std::nullopt, false}}}},
      // Our writer puts them first when they would land there.
      {"far-written.ogg",
       [&] {
         oggTags("far-in.ogg", {"DESCRIPTION=" + std::string(320, 'x')}),
             writeLoop("far-in.ogg", "far-written.ogg", "--start 100 --end 40000 --tag length");
       },
       {{"SDL_mixer 2", {{{100, 40000}}, true}}, {"RPG Maker MV", {{{100, 40000}}, true}}}},
      // A removed loop leaves the smpl chunk without records; Godot reads a record there all the
      // same (zeros past the end of the file: a forward loop 0..0).
      {"removed.wav",
       [&] {
         test::writeFile(at("had-loop.wav"), test::simpleWav(48000, 2, 16, 44100, &forward));
         writeLoop("had-loop.wav", "removed.wav", "--remove");
       },
       {{"Godot 4", {{{0, 1}}, false}}}},
      {"lower.ogg",
       [&] {
         oggTags("lower.ogg", {"loopstart=1000", "looplength=5000"});
       },
       {{"SDL_mixer 2", {{{1000, 6000}}, true}}, {"RPG Maker MV", {std::nullopt, false}}}},
      // 0x10 is 16 to this program; strtoull and /[0-9]+/ stop at the x.
      {"hex.ogg",
       [&] {
         oggTags("hex.ogg", {"LOOPSTART=0x10", "LOOPLENGTH=100"});
       },
       {{"SDL_mixer 2", {{{0, 100}}, false}}, {"RPG Maker MV", {{{0, 100}}, false}}}},
      // LOOPEND decides here; SDL_mixer takes the later LOOPLENGTH, RPG Maker only LOOPLENGTH.
      {"disagree.ogg",
       [&] {
         oggTags("disagree.ogg", {"LOOPSTART=100", "LOOPEND=5000", "LOOPLENGTH=1000"});
       },
       {{"SDL_mixer 2", {{{100, 1100}}, false}}, {"RPG Maker MV", {{{100, 1100}}, false}}}},
      {"end.flac",
       [&] {
         make("sox -n -r 44100 -c 2 -b 16 " + quote(at("in.flac")) + " synth 1 sine 440");
         writeLoop("in.flac", "end.flac", "--start 100 --end 40000 --tag end");
       },
       {{"SDL_mixer 2", {{{100, 40000}}, true}}}},
      {"disagree.flac",
       [&] {
         make("sox -n -r 44100 -c 2 -b 16 " + quote(at("disagree.flac")) + " synth 1 sine 440");
         make("metaflac --set-tag=LOOPSTART=100 --set-tag=LOOPEND=5000 --set-tag=LOOPLENGTH=1000 " +
              quote(at("disagree.flac")));
       },
       {{"SDL_mixer 2", {{{100, 1100}}, false}}}},
      {"loop.aiff",
       [&] {
         make("sox -n -r 44100 -c 1 -b 16 " + quote(at("in.aiff")) + " synth 1 sine 300");
         writeLoop("in.aiff", "loop.aiff", "--start 1000 --end 5000");
       },
       {{"libsndfile", {{{1000, 5000}}, true}}}},
      {"none.wav",
       [&] { make("sox -n -r 44100 -c 2 -b 16 " + quote(at("none.wav")) + " synth 1 sine 440"); },
       {}},
  };
  const SdlMixer sdl;
  ASSERT_TRUE(sdl.ok()) << sdl.error();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    if (HasFatalFailure()) return;
    auto r = run(quote(kCli) + " info " + quote(at(c.name)) + " 2>/dev/null");
    ASSERT_EQ(r.status, 0) << r.output;
    const json info = json::parse(r.output);
    const json& players = info.at("players");
    const std::string kind = info.at("kind");
    std::map<std::string, json> byName;
    for (const json& p : players) byName[p.at("name")] = p;
    EXPECT_EQ(byName.size(), c.expect.size()) << players.dump();
    for (const auto& [name, e] : c.expect) {
      ASSERT_TRUE(byName.count(name)) << name << " missing: " << players.dump();
      const json& p = byName[name];
      if (name == "SDL_mixer 2" && (kind == "OGG" || kind == "FLAC")) {
        // The row's loop is the one SDL_mixer itself takes.
        EXPECT_EQ(sdl.loop(at(c.name), info.at("rate")), e.loop)
            << "SDL_mixer disagrees with the expectation";
      }
      EXPECT_FALSE(p.at("reads").get<std::string>().empty()) << name;
      EXPECT_EQ(p.at("asMeant"), e.asMeant) << name << ": " << p.dump();
      EXPECT_EQ(p.contains("note"), !e.asMeant) << name << ": a reader that does not loop as meant says why";
      if (!e.loop) {
        EXPECT_TRUE(p.at("loop").is_null()) << name << ": " << p.dump();
        continue;
      }
      EXPECT_EQ(p.at("loop").at("start"), e.loop->first) << name;
      EXPECT_EQ(p.at("loop").at("end"), e.loop->second) << name;
      if (name == "libsndfile") {
        // The row's loop is what libsndfile itself reports.
        test::SndRead s = test::sndRead(at(c.name));
        ASSERT_TRUE(s.ok) << s.error;
        ASSERT_FALSE(s.loops.empty());
        EXPECT_EQ(int64_t(s.loops[0].start), e.loop->first);
        EXPECT_EQ(int64_t(s.loops[0].end), e.loop->second);
      }
    }
  }
}

}  // namespace
