// The one error type of the audio core. Its message is the user-facing text (Japanese, as the
// page shows it); the WebAssembly bindings hand it to JavaScript as an Error with that message.
#pragma once
#include <stdexcept>
#include <string>

namespace sorvinta {

struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] inline void fail(const std::string& message) { throw Error(message); }

}  // namespace sorvinta
