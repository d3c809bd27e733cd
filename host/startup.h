// The texts of start-up's messages: one per step that can fail, and one about the files named
// on the command line.
#pragma once

#include "sorvinta/facts.h"

namespace sorvinta::host {

inline constexpr const char* kEngineMissing =
    "WebKitGTK が見つからないか、初期化できません。\nWebKitGTK missing or could not be initialized.";
inline constexpr const char* kConfigUnknown = "設定フォルダーを開けません。";
inline constexpr const char* kConfigUncreatable = "設定フォルダーを作れません。";
inline constexpr const char* kListenFailed = "アプリ内の接続を開始できません。";
inline constexpr const char* kWindowFailed = "アプリの画面を起動できませんでした。";
inline constexpr const char* kGuardFailed = "終了時の保存確認を初期化できません。";

// Not a failure: the editor starts without the files.
inline constexpr const char* kTooManyFiles =
    "一度に開けるファイルは 64 個までです。\nAt most 64 files can be opened at once.";
static_assert(facts::dropFileLimit == 64, "kTooManyFiles names the limit");

}  // namespace sorvinta::host
