/*
 * Works out the folders the program uses from the environment, the password database and /proc.
 * home() and systemRoot() are computed on first use and kept, so later changes to their variables
 * have no effect, while the other folders are worked out again at each call. underRoot() and
 * strippingRoot() map paths in opposite directions across systemRoot().
 */
#include "platform/Paths.h"

#include "platform/Env.h"
#include "platform/PathText.h"

#include <climits>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Paths {

namespace {

// Standardises without expanding "~" (the home folder is what "~" expands to).
std::string standardizeNoTilde(const std::string& p)
{
    // The test for a leading slash keeps "~" away from PathText::standardizing(), which would call
    // home() while home() is still initialising its own static value. Relative text comes back
    // untouched.
    if (p.empty() || p[0] != '/')
        return p;
    return PathText::standardizing(p);
}

std::string baseFolder(const char* var, const char* fallback)
{
    auto v = Env::nonEmpty(var);
    // A relative value is ignored. XDG_CACHE_HOME=/var/c/ gives /var/c, while "c" gives .cache
    // below home().
    if (v && (*v)[0] == '/')
        return PathText::standardizing(*v);
    return PathText::appending(home(), fallback);
}

}  // namespace

const std::string& home()
{
    static const std::string value = [] {
        std::string h = Env::nonEmpty("HOME").value_or("");
        if (h.empty()) {
            if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
                h = pw->pw_dir;
        }
        if (h.empty())
            h = "/";
        return standardizeNoTilde(h);
    }();
    return value;
}

const std::string& systemRoot()
{
    static const std::string value = [] {
        auto r = Env::nonEmpty("TIDELARK_SYSROOT");
        if (!r || (*r)[0] != '/')
            return std::string("/");
        return standardizeNoTilde(*r);
    }();
    return value;
}

std::string underRoot(const std::string& absolutePath)
{
    const std::string& root = systemRoot();
    if (root == "/")
        return absolutePath;
    return PathText::appending(root, absolutePath);
}

std::optional<std::string> strippingRoot(const std::string& path)
{
    const std::string& root = systemRoot();
    if (root == "/" || !PathText::isInside(path, root))
        return std::nullopt;
    // The root was standardised, so it has no trailing slash and the rest keeps its leading one:
    // with root /srv/sys, /srv/sys/Library gives /Library.
    std::string rest = path.substr(root.size());
    if (rest.empty())
        return std::string("/");
    return rest;
}

std::string configHome() { return baseFolder("XDG_CONFIG_HOME", ".config"); }
std::string dataHome() { return baseFolder("XDG_DATA_HOME", ".local/share"); }
std::string cacheHome() { return baseFolder("XDG_CACHE_HOME", ".cache"); }

std::optional<std::string> userCacheFolder()
{
    const std::string folder = cacheHome();
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return resolvingSymlinks(folder);
}

std::optional<std::string> userTempFolder()
{
    auto tmp = Env::nonEmpty("TMPDIR");
    if (!tmp || (*tmp)[0] != '/')
        return std::nullopt;
    struct stat st {};
    if (stat(tmp->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    // A single permission bit for group or others is enough to refuse the folder: 0700 passes,
    // 0755 leaves 055.
    if (st.st_uid != geteuid() || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return std::nullopt;
    std::string resolved = resolvingSymlinks(*tmp);
    while (resolved.size() > 1 && resolved.back() == '/')
        resolved.pop_back();
    return resolved;
}

std::string resolvingSymlinks(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return path;
    // Here ".." is resolved as text before links are followed, so /link/../x becomes /x wherever
    // the link leads.
    std::string standardized = standardizeNoTilde(path);
    // Resolve the longest prefix that exists, then put the missing rest back.
    std::string head = standardized;
    std::vector<std::string> rest;
    // Peels components off the end until realpath succeeds. If /a exists but /a/x/y does not, rest
    // holds y, x and head is /a; the backward walk then appends x and y. Reaching "/" ends the
    // loop at the latest.
    while (true) {
        char buf[PATH_MAX];
        if (realpath(head.c_str(), buf)) {
            std::string out = buf;
            for (auto it = rest.rbegin(); it != rest.rend(); ++it)
                out = PathText::appending(out, *it);
            return out;
        }
        if (head == "/")
            return standardized;
        rest.push_back(PathText::lastComponent(head));
        head = PathText::deletingLastComponent(head);
    }
}

std::string executablePath()
{
    char buf[PATH_MAX];
    // readlink adds no terminating null, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    return std::string(buf, static_cast<size_t>(n));
}

std::string executableFolder() { return PathText::deletingLastComponent(executablePath()); }

}  // namespace Paths
