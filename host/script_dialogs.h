// The page's alert, confirm and prompt, and the question before the page is left, shown as the
// editor's own message boxes: owned by the window, captioned "Tonvale Sorvinta", with buttons in
// the page's language. The web engine's own boxes are captioned with the page's address, and the
// address carries the prefix that keeps other local programs out of the service: it must never
// be on screen, where screenshots and screen sharing take it.
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "host/compat.h"

namespace sorvinta::host {

// The text of `japanese` in the language asked for: its English from the page's dictionary when
// `english`, else `japanese` itself (also when the dictionary has no entry for it).
std::string_view spoken(std::string_view japanese, bool english);

// Whether the page speaks English now; asked each time a box is shown.
using PageEnglish = std::function<bool()>;

// Answers every script dialog of `view` with a box of the editor's own. The box is modal for the
// view's window and answers the page when a button is pressed or the box is closed (a closed
// confirmation or prompt is a refusal, as Cancel is). `english` must stay callable for the life
// of the view.
void answerScriptDialogs(WebKitWebView* view, PageEnglish english);

}  // namespace sorvinta::host
