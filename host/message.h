// The host's message boxes. The styles keep the values the rest of the host speaks in.
#pragma once
#include <gtk/gtk.h>

#include <string>

namespace sorvinta::host {

inline constexpr int kStyleError = 16;      // error icon, OK
inline constexpr int kStyleWarning = 48;    // warning icon, OK
inline constexpr int kStyleQuestion = 308;  // warning icon, Yes and No, No is the default
inline constexpr int kAnswerOK = 1, kAnswerYes = 6, kAnswerNo = 7;

inline constexpr const char* kCaption = "Tonvale Sorvinta";

// Shows a modal box owned by `owner` (null = none) with the caption "Tonvale Sorvinta" and
// returns the pressed button (kAnswerOK, kAnswerYes, kAnswerNo; closing a question box is No).
// Without a display the text goes to standard error and the answer is OK, or No for a question.
// Runs on the window thread only.
int message(GtkWindow* owner, const std::string& text, int style);

}  // namespace sorvinta::host
