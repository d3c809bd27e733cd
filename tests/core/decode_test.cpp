// The core's decoders over files made by other programs (sox, flac, oggenc, lame, ffmpeg), each
// beside an independent decoder: libsndfile for PCM, FLAC and Vorbis, `mpg123 --gapless` for
// MP3. Then files cut short, non-audio files, and headers that claim far more audio than the
// file holds.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/decode/decoder.h"
#include "core/dispatch.h"
#include "core/error.h"
#include "support/error_of.h"
#include "support/ogg_tools.h"
#include "support/riff_builder.h"

// Every C++ allocation of this test binary is counted, so a buffer sized from a count the file
// claims shows as a peak far above what was decoded.
namespace {
std::atomic<size_t> liveBytes{0}, peakBytes{0};
}  // namespace

void* operator new(size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (!p) throw std::bad_alloc();
  const size_t now = liveBytes += malloc_usable_size(p);
  size_t peak = peakBytes.load();
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
  }
  return p;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  liveBytes -= malloc_usable_size(p);
  std::free(p);
}
void operator delete(void* q, size_t) noexcept { operator delete(q); }

namespace {

using sorvinta::Bytes;
using sorvinta::decodeAll;
using sorvinta::DecodedAudio;
using test::errorOf;

using Planes = std::vector<std::vector<float>>;

struct SndClose {
  void operator()(SNDFILE* f) const { sf_close(f); }
};

// libsndfile's decoding, planar.
Planes sndfileFrames(const std::filesystem::path& path) {
  SF_INFO info{};
  std::unique_ptr<SNDFILE, SndClose> f(sf_open(path.c_str(), SFM_READ, &info));
  if (!f) return {};
  std::vector<float> inter(size_t(info.frames) * size_t(info.channels));
  const auto got = size_t(sf_readf_float(f.get(), inter.data(), info.frames));
  Planes out(size_t(info.channels), std::vector<float>(got));
  for (size_t i = 0; i < got; ++i)
    for (size_t c = 0; c < out.size(); ++c) out[c][i] = inter[i * out.size() + c];
  return out;
}

// `mpg123 --gapless`'s decoding as 32-bit floats, planar.
Planes mpg123Frames(const test::Scratch& dir, const std::string& name, size_t channels) {
  const auto raw = dir.path(name + ".f32");
  test::RunResult r =
      test::run("mpg123 -q --gapless -e f32 -s " + test::quote(dir.path(name)) + " > " + test::quote(raw));
  if (r.status != 0) return {};
  const Bytes b = test::readFile(raw);
  const size_t frames = b.size() / 4 / channels;
  Planes out(channels, std::vector<float>(frames));
  for (size_t i = 0; i < frames; ++i)
    for (size_t c = 0; c < channels; ++c) std::memcpy(&out[c][i], b.data() + (i * channels + c) * 4, 4);
  return out;
}

float mostApart(const Planes& a, const Planes& b) {
  float most = 0;
  for (size_t c = 0; c < a.size(); ++c)
    for (size_t i = 0; i < a[c].size(); ++i) most = std::max(most, std::abs(a[c][i] - b[c][i]));
  return most;
}

// The decoder's frames in blocks of an odd size, so blocks and the decoder's own pieces never
// line up.
DecodedAudio inBlocks(sorvinta::View bytes, size_t block) {
  sorvinta::ViewSource source(bytes);
  std::unique_ptr<sorvinta::Decoder> d = sorvinta::openDecoder(source);
  DecodedAudio out;
  out.info = d->info();
  out.channels.resize(size_t(out.info.channels));
  while (size_t n = d->decode(block)) {
    EXPECT_LE(n, block);
    for (size_t c = 0; c < out.channels.size(); ++c) {
      auto s = d->channel(c);
      EXPECT_EQ(s.size(), n);
      out.channels[c].insert(out.channels[c].end(), s.begin(), s.end());
    }
  }
  EXPECT_TRUE(d->channel(out.channels.size()).empty());
  out.status = d->status();
  return out;
}

class Decoders : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"sox", "flac", "oggenc", "lame", "ffmpeg", "mpg123"})
      if (!test::haveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  // Runs a command that writes `name` in the scratch folder ({out} and {src:NAME} are paths).
  std::filesystem::path make(const std::string& name, std::string command) {
    for (size_t at; (at = command.find("{out}")) != std::string::npos;)
      command.replace(at, 5, test::quote(dir.path(name)));
    for (size_t at; (at = command.find("{src:")) != std::string::npos;) {
      const size_t end = command.find('}', at);
      command.replace(at, end + 1 - at, test::quote(dir.path(command.substr(at + 5, end - at - 5))));
    }
    test::RunResult r = test::run(command + " 2>&1");
    EXPECT_EQ(r.status, 0) << command << "\n" << r.output;
    return dir.path(name);
  }
  test::Scratch dir;
};

TEST_F(Decoders, FilesOfOtherProgramsEqualAnIndependentDecoder) {
  // Sources: two tones with some noise, so every bit of the samples is used.
  const std::string tones = " synth 1.3 sine 440 sine 661 synth 1.3 whitenoise amod 0.05 1";
  make("s16.wav", "sox -D -n -r 44100 -c 2 -b 16 {out}" + tones);
  make("s16m48.wav", "sox -D -n -r 48000 -c 1 -b 16 {out}" + tones);
  make("s24_96.wav", "sox -D -n -r 96000 -c 2 -b 24 {out}" + tones);
  make("s8.wav", "sox -D -n -r 44100 -c 1 -b 8 {out}" + tones);
  struct Case {
    const char* name;  // the file, its extension telling its kind
    std::string command;
    bool mp3 = false;
    float tolerance = 0;  // from the independent decoder
  };
  const Case cases[] = {
      {"u8-mono-44k.wav", "sox -D -n -r 44100 -c 1 -b 8 {out}" + tones},
      {"s16-stereo-44k.wav", "sox -D -n -r 44100 -c 2 -b 16 {out}" + tones},
      {"s24-mono-48k.wav", "sox -D -n -r 48000 -c 1 -b 24 {out}" + tones},
      {"s24-stereo-96k.wav", "sox -D -n -r 96000 -c 2 -b 24 {out}" + tones},
      {"s32-stereo-44k.wav", "sox -D -n -r 44100 -c 2 -b 32 {out}" + tones},
      {"f32-stereo-48k.wav", "sox -D -n -r 48000 -c 2 -e floating-point -b 32 {out}" + tones},
      {"f64-mono-44k.wav", "sox -D -n -r 44100 -c 1 -e floating-point -b 64 {out}" + tones},
      {"ffmpeg-s16-plain.wav", "ffmpeg -v error -i {src:s16.wav} -c:a pcm_s16le {out}"},
      {"ffmpeg-s24-extensible.wav", "ffmpeg -v error -i {src:s24_96.wav} -c:a pcm_s24le {out}"},
      {"s8-mono-44k.aiff", "sox -D -n -r 44100 -c 1 -b 8 {out}" + tones},
      {"s16-stereo-44k.aiff", "sox -D -n -r 44100 -c 2 -b 16 {out}" + tones},
      {"s24-mono-96k.aiff", "sox -D -n -r 96000 -c 1 -b 24 {out}" + tones},
      {"f32-stereo-48k.aifc", "sox -D -n -r 48000 -c 2 -e floating-point -b 32 {out}" + tones},
      {"sowt-stereo-44k.aifc", "ffmpeg -v error -i {src:s16.wav} -c:a pcm_s16le -f aiff {out}"},
      {"s8-mono-44k.flac", "flac -s -f -o {out} {src:s8.wav}"},
      {"s16-stereo-44k.flac", "flac -s -f -o {out} {src:s16.wav}"},
      {"s16-mono-48k.flac", "flac -s -f --best -o {out} {src:s16m48.wav}"},
      {"s24-stereo-96k.flac", "flac -s -f -o {out} {src:s24_96.wav}"},
      {"oggenc-stereo-44k.ogg", "oggenc -Q -o {out} {src:s16.wav}", false, 1e-6f},
      {"oggenc-mono-48k.ogg", "oggenc -Q -q 2 -o {out} {src:s16m48.wav}", false, 1e-6f},
      {"sox-stereo-96k.ogg", "sox -D {src:s24_96.wav} {out}", false, 1e-6f},
      {"lame-stereo-44k.mp3", "lame --quiet -b 128 {src:s16.wav} {out}", true, 1e-4f},
      {"lame-t-stereo-44k.mp3", "lame --quiet -t -b 128 {src:s16.wav} {out}", true, 1e-4f},
      {"lame-vbr-mono-48k.mp3", "lame --quiet -V 4 {src:s16m48.wav} {out}", true, 1e-4f},
      {"ffmpeg-stereo-44k.mp3", "ffmpeg -v error -i {src:s16.wav} -c:a libmp3lame -b:a 160k {out}", true,
       1e-4f},
  };
  for (const Case& c : cases) {
    const auto path = make(c.name, c.command);
    const Bytes bytes = test::readFile(path);
    DecodedAudio d;
    ASSERT_EQ(errorOf([&] { d = inBlocks(bytes, 777); }), "") << c.name;
    const size_t channels = size_t(d.info.channels);
    const Planes ref = c.mp3 ? mpg123Frames(dir, c.name, channels) : sndfileFrames(path);
    ASSERT_EQ(ref.size(), channels) << c.name;
    ASSERT_GT(ref[0].size(), 0u) << c.name;
    EXPECT_EQ(d.channels[0].size(), ref[0].size()) << c.name;
    EXPECT_EQ(d.status.framesRead, int64_t(ref[0].size())) << c.name;
    EXPECT_FALSE(d.status.truncated) << c.name;
    if (d.channels[0].size() == ref[0].size()) {
      if (c.tolerance == 0)
        EXPECT_TRUE(d.channels == ref) << c.name << ": " << mostApart(d.channels, ref);
      else
        EXPECT_LE(mostApart(d.channels, ref), c.tolerance) << c.name;
    }
    // The length the reader reports (for MP3: the header's, where it has one) is the decoded one.
    const sorvinta::Meta m = sorvinta::audioMeta(bytes);
    EXPECT_EQ(d.info.rate, m.rate) << c.name;
    EXPECT_EQ(d.info.channels, m.channels) << c.name;
    if (!c.mp3) {
      EXPECT_EQ(m.frames, d.status.framesRead) << c.name;
    }
    if (d.info.expectedFrames > 0) {
      EXPECT_EQ(d.info.expectedFrames, d.status.framesRead) << c.name;
    }
    // Blocks of any size give the same frames.
    EXPECT_TRUE(decodeAll(bytes).channels == d.channels) << c.name;
  }
}

TEST_F(Decoders, FilesCutShortDecodeAsFarAsTheyGoAndSaySo) {
  // Tones with noise, so that 40 % of every file holds whole pages and frames of audio.
  make("src.wav",
       "sox -D -n -r 44100 -c 2 -b 16 {out} synth 4 sine 440 sine 661 synth 4 whitenoise amod 0.05 1");
  struct Case {
    const char* name;
    std::string command;
    bool headerSaysLength;  // the header gives the whole length
  };
  const Case cases[] = {
      {"cut.wav", "cp {src:src.wav} {out}", true},
      {"cut.flac", "flac -s -f -o {out} {src:src.wav}", true},
      {"cut.ogg", "oggenc -Q -o {out} {src:src.wav}", false},
      {"cut.mp3", "lame --quiet -b 128 {src:src.wav} {out}", true},
      {"cut-t.mp3", "lame --quiet -t -b 128 {src:src.wav} {out}", false},
  };
  for (const Case& c : cases) {
    const Bytes whole = test::readFile(make(c.name, c.command));
    const DecodedAudio full = decodeAll(whole);
    ASSERT_FALSE(full.status.truncated) << c.name;
    // Cut at 40 %, inside a frame, page or sample.
    const Bytes cut(whole.begin(), whole.begin() + ptrdiff_t(whole.size() * 2 / 5 + 3));
    DecodedAudio d;
    ASSERT_EQ(errorOf([&] { d = decodeAll(cut); }), "") << c.name;
    EXPECT_TRUE(d.status.truncated) << c.name;
    const int64_t read = d.status.framesRead;
    EXPECT_GT(read, full.status.framesRead / 4) << c.name;
    EXPECT_LT(read, full.status.framesRead / 2) << c.name;
    if (c.headerSaysLength) {
      EXPECT_EQ(d.info.expectedFrames, full.status.framesRead) << c.name;
    }
    // What was read stands where the whole file has it.
    for (size_t ch = 0; ch < 2; ++ch)
      EXPECT_TRUE(std::equal(d.channels[ch].begin(), d.channels[ch].end(), full.channels[ch].begin()))
          << c.name;
  }
}

TEST(DecodersRefuse, FilesThatAreNoAudio) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* message;
  };
  const Case cases[] = {
      {"a text file named .wav", sorvinta::enc("hello, this is text\n"), "音声ファイルではありません"},
      {"an empty file", {}, "空のファイルです"},
      {"a RIFF that is no WAVE", sorvinta::enc("RIFF\x04\0\0\0AVI "), "通常の RIFF/WAVE のみ対応"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(errorOf([&] { decodeAll(c.bytes); }), c.message) << c.name;
    EXPECT_EQ(errorOf([&] { sorvinta::audioMeta(c.bytes); }), c.message) << c.name;
  }
}

// A header may claim any length: the decoders grow with what they really decode.
TEST_F(Decoders, ClaimedCountsAllocateOnlyWhatIsDecoded) {
  make("one.wav", "sox -D -n -r 44100 -c 2 -b 16 {out} synth 1 sine 440");
  const Bytes flac = test::readFile(make("one.flac", "flac -s -f -o {out} {src:one.wav}"));
  const Bytes wav = test::readFile(dir.path("one.wav"));
  const Bytes aiff = test::readFile(make("one.aiff", "sox {src:one.wav} {out}"));
  // STREAMINFO's 36-bit total: the low 4 bits of byte 21 and bytes 22-25.
  auto flacClaims = [&](uint64_t total) {
    Bytes b = flac;
    b[21] = uint8_t((b[21] & 0xF0) | ((total >> 32) & 0x0F));
    for (int k = 0; k < 4; ++k) b[size_t(22 + k)] = uint8_t(total >> (24 - 8 * k));
    return b;
  };
  Bytes wavClaims = wav;  // sox writes a plain 44-byte header: data size at 40
  sorvinta::put(wavClaims, 40, 0xFFFFFFF0u);
  Bytes aiffClaims = aiff;  // COMM's frame count, 2 bytes into its body
  const auto comm =
      size_t(std::search(aiff.begin(), aiff.end(), std::begin("COMM"), std::end("COMM") - 1) - aiff.begin());
  for (int k = 0; k < 4; ++k) aiffClaims[comm + 10 + size_t(k)] = uint8_t(300000000u >> (24 - 8 * k));
  struct Case {
    const char* name;
    Bytes bytes;
    int64_t claimed;
    const char* message = "";  // refused, as the reader refuses it
  };
  const Case cases[] = {
      {"FLAC of 2^36-1 frames", flacClaims((uint64_t(1) << 36) - 1), (int64_t(1) << 36) - 1},
      {"FLAC of 3e8 frames", flacClaims(300000000), 300000000},
      {"WAV data of 4 GB", wavClaims, int64_t(0xFFFFFFF0u / 4)},
      {"AIFF of 3e8 frames", aiffClaims, 0, "破損した SSND"},
  };
  for (const Case& c : cases) {
    const size_t before = liveBytes.load();
    peakBytes = before;
    DecodedAudio d;
    ASSERT_EQ(errorOf([&] { d = decodeAll(c.bytes); }), c.message) << c.name;
    EXPECT_LT(peakBytes.load() - before, size_t(8) << 20) << c.name;
    if (*c.message) continue;
    EXPECT_EQ(d.status.framesRead, 44100) << c.name;
    EXPECT_EQ(d.info.expectedFrames, c.claimed) << c.name;
    EXPECT_TRUE(d.status.truncated) << c.name;
    // One second of stereo floats is 353 KB; the decoded audio, its growth and the decoder's
    // window stay within a few MB.
    EXPECT_LT(peakBytes.load() - before, size_t(8) << 20) << c.name;
  }
}

}  // namespace

// A frame of more bytes than the decoder's read window (40000 channels of 64-bit floats) is
// still read whole: every sample lands in its channel.
TEST(DecodersPcm, FramesLargerThanTheReadWindow) {
  const size_t channels = 40000, frames = 3;
  Bytes data(channels * frames * 8);
  for (size_t i = 0; i < frames; ++i)
    for (size_t c = 0; c < channels; ++c) {
      const double v = double(c % 100) / 128 - double(i) / 4;
      std::memcpy(data.data() + (i * channels + c) * 8, &v, 8);
    }
  test::Riff r;
  r.add("fmt ", test::fmtBody(3, uint16_t(channels), 8000, 64)).add("data", data);
  const DecodedAudio d = decodeAll(r.build());
  ASSERT_EQ(d.channels.size(), channels);
  EXPECT_EQ(d.status.framesRead, int64_t(frames));
  for (size_t c : {size_t(0), size_t(12345), channels - 1})
    for (size_t i = 0; i < frames; ++i)
      EXPECT_EQ(d.channels[c][i], float(double(c % 100) / 128 - double(i) / 4)) << c << " " << i;
}
