/*
 * Copies environment values into strings of their own, so that a result outlives later changes to
 * the environment.
 */
#include "platform/Env.h"

#include <cstdlib>

namespace Env {

std::optional<std::string> get(const char* name)
{
    const char* v = std::getenv(name);
    if (!v)
        return std::nullopt;
    return std::string(v);
}

std::optional<std::string> nonEmpty(const char* name)
{
    auto v = get(name);
    if (!v || v->empty())
        return std::nullopt;
    return v;
}

}  // namespace Env
