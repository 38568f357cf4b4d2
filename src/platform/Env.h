#pragma once

#include <optional>
#include <string>

namespace Env {

// The value of an environment variable, or nothing when it is unset.
std::optional<std::string> get(const char* name);

// The value when set and not empty.
std::optional<std::string> nonEmpty(const char* name);

}  // namespace Env
