#pragma once

#include <string>
#include <string_view>
#include <vector>

// Path text helpers with the platform's path-string rules. Paths are raw bytes.
namespace PathText {

// Last component: "/a/b/" -> "b", "/" -> "/", "" -> "".
std::string lastComponent(std::string_view path);

// Extension of the last component without the dot ("" when none): "x.app" -> "app", ".hidden" -> "".
std::string extension(std::string_view path);

// The path without its last component: "/a/b" -> "/a", "/a" -> "/", "a" -> "", "/" -> "/".
std::string deletingLastComponent(std::string_view path);

// The last component without its extension.
std::string deletingExtension(std::string_view path);

// Components, the leading "/" being a component of its own: "/a//b/" -> ["/", "a", "b"].
std::vector<std::string> components(std::string_view path);

// Joins with exactly one "/" between the two.
std::string appending(std::string_view path, std::string_view component);

// "~" and "~/..." expanded with the home folder; other texts unchanged.
std::string expandingTilde(std::string_view path);

// Standardised form: "~" expanded, "//" collapsed, "." removed, ".." resolved against the previous
// component (never above the root), trailing "/" removed (except for "/" itself). Relative paths keep
// their leading ".." components.
std::string standardizing(std::string_view path);

// True when `path` is `folder` itself or lies below it (text comparison on whole components).
bool isInside(std::string_view path, std::string_view folder);

}  // namespace PathText
