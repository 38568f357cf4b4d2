#pragma once

#include <string>
#include <string_view>

// Whether a folder or large file of the disk view may go to the Trash: a level, a short text and an
// explanation, from a table of well-known paths and a few rules on names and extensions. Texts are the
// Portuguese keys; the view shows them through the translation table.
namespace DiskAdvice {

enum class Level { safe, review, keep, apps, neutral };

struct Verdict {
    Level level = Level::neutral;
    std::string text;
    std::string detail;
};

// The advice for an absolute path; `isDirectory` tells whether it names a folder. Callable from any
// thread.
Verdict verdict(const std::string& path, bool isDirectory);

// The system colour of a level, by its platform name ("systemGreenColor", ...); the view maps it.
std::string_view colorName(Level level);

// "safe", "review", "keep", "apps" or "neutral".
std::string_view levelName(Level level);

}  // namespace DiskAdvice
