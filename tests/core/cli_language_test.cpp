// The tool's language: the locale chooses (LC_ALL, then LC_MESSAGES, then LANG; Japanese for
// "ja…", English otherwise), the English being the page's dictionary's; and --help is answered
// wherever it stands, never taken for a file name.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/ogg_tools.h"

namespace sorvinta {
namespace {

using test::quote;
using test::run;

const std::string kCli = SORVINTA_CLI;

class CliLanguage : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("sorvinta-cli-language-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "notes.wav") << "RIFF but not really";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // The tool with exactly the locale variables given (the others unset).
  test::RunResult cli(const std::string& locale, const std::string& args) {
    return run("env -u LC_ALL -u LC_MESSAGES -u LANG " + locale + " " + quote(kCli) + " " + args + " 2>&1");
  }
  std::filesystem::path dir_;
};

TEST_F(CliLanguage, TheLocaleChoosesTheLanguageOfEveryMessage) {
  const std::string file = quote(dir_ / "notes.wav");
  // The refusal as the core words it, and its English in the page's dictionary.
  const std::string ja = "通常の RIFF/WAVE のみ対応", en = "Only plain RIFF/WAVE is supported";
  struct Case {
    const char* locale;
    bool japanese;
  };
  for (const Case& c : std::vector<Case>{
           {"LANG=ja_JP.UTF-8", true},
           {"LANG=ja", true},
           {"LANG=en_US.UTF-8", false},
           {"LANG=C", false},
           {"", false},                                       // nothing set
           {"LC_ALL=C LANG=ja_JP.UTF-8", false},              // LC_ALL wins
           {"LC_ALL= LC_MESSAGES=ja_JP.UTF-8 LANG=C", true},  // an empty one does not count
           {"LC_MESSAGES=en_GB.UTF-8 LANG=ja_JP.UTF-8", false},
           {"LC_ALL=ja_JP.eucJP LANG=en_US.UTF-8", true},
       }) {
    SCOPED_TRACE(c.locale);
    // A line of info and a refusal on standard error both speak it.
    auto info = cli(c.locale, "info " + file);
    EXPECT_EQ(info.status, 1);
    EXPECT_NE(info.output.find(c.japanese ? ja : en), std::string::npos) << info.output;
    EXPECT_EQ(info.output.find(c.japanese ? en : ja), std::string::npos) << info.output;
    auto report = cli(c.locale, "report " + file);
    EXPECT_NE(report.output.find("notes.wav: " + (c.japanese ? ja : en)), std::string::npos) << report.output;
    // So do the error fields of the other commands' lines and a conversion's refusal.
    for (const std::string& args : {"loudness " + file, "find-loop " + file,
                                    "convert " + file + " " + quote(dir_ / "out.wav") + " --to wav"}) {
      auto r = cli(c.locale, args);
      EXPECT_EQ(r.status, 1) << args << r.output;
      EXPECT_NE(r.output.find(c.japanese ? ja : en), std::string::npos) << args << r.output;
      EXPECT_EQ(r.output.find(c.japanese ? en : ja), std::string::npos) << args << r.output;
    }
  }
}

TEST_F(CliLanguage, HelpIsAnsweredWhereverItStands) {
  const std::string file = quote(dir_ / "notes.wav");
  struct Case {
    std::string args, usage;  // the usage line the answer begins with
  };
  for (const Case& c : std::vector<Case>{
           {"info --help", "usage: sorvinta-cli info FILE..."},
           {"info " + file + " --help", "usage: sorvinta-cli info FILE..."},
           {"convert in.wav out.wav --to wav --help", "usage: sorvinta-cli convert IN OUT"},
           {"render in.wav --help", "usage: sorvinta-cli render FILE OUT"},
           {"--help", "usage: sorvinta-cli info FILE..."},
       }) {
    SCOPED_TRACE(c.args);
    auto r = cli("LANG=C", c.args);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.rfind(c.usage, 0), 0u) << r.output;
  }
  // After "--" it is a file name like any other, and there is no such file.
  auto named = cli("LANG=C", "info -- --help");
  EXPECT_EQ(named.status, 1);
  EXPECT_NE(named.output.find("\"name\":\"--help\",\"error\""), std::string::npos) << named.output;
}

}  // namespace
}  // namespace sorvinta
