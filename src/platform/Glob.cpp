/*
 * Turns an absolute pattern into a sorted list of paths by walking it one component at a time from
 * "/". expand() splits the pattern and keeps a set of candidate paths: a plain component is
 * unquoted and appended without a look at the disk, while one with wildcards is compared with the
 * names in each candidate's folder. Quoting stays in the components until then, since
 * hasWildcards() and fnmatch() both need it. Whether a path exists is settled at the end.
 */
#include "platform/Glob.h"

#include "platform/FileIO.h"

#include <algorithm>
#include <fnmatch.h>
#include <sys/stat.h>

namespace Glob {

namespace {

bool isWildcard(char c) { return c == '*' || c == '?' || c == '['; }

// The pattern's components between "/" (empty ones dropped), quoting kept.
std::vector<std::string> components(const std::string& pattern)
{
    std::vector<std::string> out;
    std::string current;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '\\' && i + 1 < pattern.size() && pattern[i + 1] != '/') {
            current += c;
            current += pattern[++i];
            continue;
        }
        if (c == '/') {
            if (!current.empty())
                out.push_back(std::move(current));
            // A moved-from string holds an unspecified value, so it is cleared before the next
            // component.
            current.clear();
            continue;
        }
        current += c;
    }
    if (!current.empty())
        out.push_back(std::move(current));
    return out;
}

std::string unquote(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size())
            ++i;
        out += text[i];
    }
    return out;
}

std::string join(const std::string& folder, const std::string& name)
{
    return folder == "/" ? "/" + name : folder + "/" + name;
}

bool isRealFolder(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path)
{
    struct stat st {};
    // lstat, so a link whose target is gone still counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace

bool hasWildcards(std::string_view pattern)
{
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '\\') {
            ++i;
            continue;
        }
        if (isWildcard(pattern[i]))
            return true;
    }
    return false;
}

std::string escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // A "]" needs no quoting: once its "[" is quoted it is an ordinary character.
        if (isWildcard(c) || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

std::vector<std::string> expand(const std::string& pattern)
{
    if (pattern.empty() || pattern[0] != '/')
        return {};
    // Paths reached so far, and whether the last step came from a wildcard match (such a step must be a
    // real folder, not a link, before the walk goes below it).
    struct Reached {
        std::string path;
        bool matched;
    };
    std::vector<Reached> reached {{"/", false}};
    const std::vector<std::string> parts = components(pattern);
    for (const std::string& part : parts) {
        std::vector<Reached> next;
        for (const Reached& at : reached) {
            if (at.matched && !isRealFolder(at.path))
                continue;
            if (!hasWildcards(part)) {
                next.push_back({join(at.path, unquote(part)), at.matched});
                continue;
            }
            const auto names = FileIO::listFolder(at.path);
            if (!names)
                continue;
            for (const std::string& name : *names)
                if (fnmatch(part.c_str(), name.c_str(), FNM_PERIOD) == 0)
                    next.push_back({join(at.path, name), true});
        }
        reached = std::move(next);
        if (reached.empty())
            return {};
    }
    std::vector<std::string> out;
    for (const Reached& at : reached)
        if (exists(at.path))
            out.push_back(at.path);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace Glob
