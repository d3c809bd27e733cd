/*
 * Runs a callable and turns a thrown core error into its message.
 */
#include "support/error_of.h"

#include "core/error.h"

namespace test {

std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const sorvinta::Error& e) {
    return e.what();
  }
  return "";
}

}  // namespace test
