#pragma once

#include <string>
#include <string_view>
#include <vector>

// Path patterns with the shell's wildcards ("*", "?", "[...]", "\" quoting the next character), as
// glob(3) takes them but with results that never depend on the locale or on links: the matches come in
// byte order, and a symbolic link that a wildcard matched is never gone through to reach a deeper part
// of the pattern (it can only be a result itself, as the link).
namespace Glob {

// The existing paths the absolute pattern stands for, in byte order; empty when nothing matches or the
// pattern is not absolute. Names beginning with "." are matched only by a pattern that spells the dot.
std::vector<std::string> expand(const std::string& pattern);

// The text with every wildcard character quoted, so it matches only itself inside a pattern (a home
// folder named "/home/a[1]" stays that folder).
std::string escape(std::string_view text);

// True when the text holds an unquoted wildcard character.
bool hasWildcards(std::string_view pattern);

}  // namespace Glob
