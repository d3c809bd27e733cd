// The message of the core error a call throws, for tables of refusals.
#pragma once
#include <functional>
#include <string>

namespace test {

// The text of the sorvinta::Error that `f` throws, or "" when it returns normally. Any other
// exception passes through, so a fault that is not a refusal fails the test loudly.
std::string errorOf(const std::function<void()>& f);

}  // namespace test
