/*
 * Takes path strings apart and joins them by text alone, never asking the file system whether
 * anything exists. expandingTilde(), and standardizing() through it, also depend on Paths::home().
 * lastComponent() underlies the two extension functions, and standardizing() rebuilds a path from
 * what components() yields.
 */
#include "platform/PathText.h"

#include "platform/Paths.h"
#include "platform/Text.h"

namespace PathText {

std::string lastComponent(std::string_view path)
{
    if (path.empty())
        return {};
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/')
        --end;
    if (end == 1 && path[0] == '/')
        return "/";
    // Example: "/a/b/" has end = 4 after trimming, the slash before it is at 2, and the one
    // character from 3 is "b".
    size_t start = path.rfind('/', end - 1);
    start = start == std::string_view::npos ? 0 : start + 1;
    return std::string(path.substr(start, end - start));
}

std::string extension(std::string_view path)
{
    const std::string last = lastComponent(path);
    const size_t dot = last.rfind('.');
    // A leading dot marks a hidden name and a trailing dot has nothing after it, so neither gives
    // an extension; "a.tar.gz" gives "gz".
    if (dot == std::string::npos || dot == 0 || dot + 1 == last.size())
        return {};
    return last.substr(dot + 1);
}

std::string deletingLastComponent(std::string_view path)
{
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/')
        --end;
    if (end == 0)
        return {};
    const size_t slash = path.substr(0, end).rfind('/');
    if (slash == std::string_view::npos)
        return {};
    // Drops the whole run of slashes: in "/a//b" the last slash is at 3 and keep falls to 2, which
    // leaves "/a".
    size_t keep = slash;
    while (keep > 0 && path[keep - 1] == '/')
        --keep;
    if (keep == 0)
        return "/";
    return std::string(path.substr(0, keep));
}

std::string deletingExtension(std::string_view path)
{
    const std::string last = lastComponent(path);
    const std::string ext = extension(path);
    if (ext.empty())
        return last;
    return last.substr(0, last.size() - ext.size() - 1);
}

std::vector<std::string> components(std::string_view path)
{
    std::vector<std::string> out;
    if (!path.empty() && path[0] == '/')
        out.emplace_back("/");
    for (std::string& part : Text::split(path, '/', false))
        out.push_back(std::move(part));
    return out;
}

std::string appending(std::string_view path, std::string_view component)
{
    std::string out(path);
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    // Leading slashes of the component are dropped, so an absolute one still lands below the path:
    // "/r" and "/etc" give "/r/etc". Paths::underRoot() relies on this.
    size_t skip = 0;
    while (skip < component.size() && component[skip] == '/')
        ++skip;
    component.remove_prefix(skip);
    if (component.empty())
        return out;
    if (out.empty())
        return std::string(component);
    if (out.back() != '/')
        out += '/';
    out += component;
    return out;
}

std::string expandingTilde(std::string_view path)
{
    if (path == "~")
        return Paths::home();
    if (path.size() >= 2 && path[0] == '~' && path[1] == '/')
        return appending(Paths::home(), path.substr(2));
    return std::string(path);
}

std::string standardizing(std::string_view input)
{
    const std::string expanded = expandingTilde(input);
    if (expanded.empty())
        return {};
    const bool absolute = expanded[0] == '/';
    std::vector<std::string> parts;
    for (const std::string& c : components(expanded)) {
        if (c == "/" || c == ".")
            continue;
        // At the top of an absolute path ".." is dropped, so "/../a" becomes "/a". In a relative
        // one it is kept, and a kept ".." is not cancelled by the next: "../a/../../b" becomes
        // "../../b".
        if (c == "..") {
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(c);
            continue;
        }
        parts.push_back(c);
    }
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out += '/';
        out += parts[i];
    }
    if (out.empty() && !absolute)
        return {};
    return out;
}

bool isInside(std::string_view path, std::string_view folder)
{
    if (folder.empty())
        return false;
    if (path.size() < folder.size() || path.substr(0, folder.size()) != folder)
        return false;
    if (path.size() == folder.size())
        return true;
    // Without a boundary here "/runner" would count as inside "/run". A folder such as "/" already
    // ends in its boundary.
    return folder.back() == '/' || path[folder.size()] == '/';
}

}  // namespace PathText
