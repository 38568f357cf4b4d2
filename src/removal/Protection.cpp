#include "removal/Protection.h"

#include "text/Localization.h"
#include "platform/FileIO.h"
#include "platform/MainBundle.h"
#include "platform/PathText.h"
#include "platform/Paths.h"
#include "platform/Unicode.h"
#include "removal/LeftoverFinder.h"

#include <array>
#include <unordered_set>
#include <vector>

namespace Protection {

namespace {

constexpr std::array<const char*, 7> kOCLPMarkers = {
    "dortania", "opencore-patcher", "opencore legacy patcher", "opencore-legacy-patcher",
    "opencorelegacypatcher", "metallibsupportpkg", "kdksupportpkg",
};

constexpr const char* kReceiptsPrefix = "/private/var/db/receipts/";

struct Rules {
    std::unordered_set<std::string> exact;
    std::vector<std::string> prefixes;
    // Areas closed with all they hold except the user's own home folder (which may lie in one of them,
    // such as /var/home/NAME): /var, /srv, /opt and /root.
    std::vector<std::string> areasOutsideHome;
    std::vector<std::string> homes;  // the user's home folder as given and as its real path
};

const Rules& rules()
{
    static const Rules r = [] {
        Rules out;
        const std::string& home = Paths::home();
        for (const char* p : {"/", "/Applications", "/Applications/Utilities", "/Library", "/System", "/Users",
                              "/private", "/private/var", "/var"})
            out.exact.insert(p);
        out.exact.insert(home);
        for (const char* suffix : {"Library", "Applications", "Desktop", "Documents", "Downloads", ".Trash"})
            out.exact.insert(PathText::appending(home, suffix));
        for (const auto& location : LeftoverFinder::locations())
            out.exact.insert(location.path);
        // Linux's own system folders.
        for (const char* p : {"/etc", "/boot", "/home", "/root", "/opt", "/srv", "/mnt", "/media", "/tmp",
                              "/var/tmp", "/var/lib", "/var/log"})
            out.exact.insert(p);

        out.prefixes = {"/System/", "/usr/", "/bin/", "/sbin/", "/private/etc/", "/private/var/db/",
                        "/Library/Apple/", "/cores/", "/dev/", "/Volumes/Recovery",
                        "/Library/Developer/CommandLineTools/",
                        "/etc/", "/boot/", "/lib/", "/lib32/", "/lib64/", "/libx32/", "/proc/", "/sys/", "/run/",
                        "/var/lib/", "/snap/"};
        // The user's freedesktop Trash: trashing what is already there would lose its restore record.
        out.prefixes.push_back(PathText::appending(Paths::dataHome(), "Trash") + "/");
        out.areasOutsideHome = {"/var/", "/srv/", "/opt/", "/root/"};
        out.homes = {home};
        if (const std::string real = Paths::resolvingSymlinks(home); real != home)
            out.homes.push_back(real);
        return out;
    }();
    return r;
}

bool hasControlCharacters(const std::string& path)
{
    bool valid = true;
    const std::u32string scalars = Unicode::scalars(path, &valid);
    if (!valid)
        return true;  // a name that is not valid UTF-8 counts as one with invalid characters
    for (char32_t c : scalars)
        if (Unicode::isControl(c))
            return true;
    return false;
}

bool hasShape(const std::string& path) { return !path.empty() && path[0] == '/' && PathText::components(path).size() >= 3; }

bool isDirectChildOfUserFolders(const std::string& path)
{
    const auto parts = PathText::components(path);
    return parts.size() == 3 && (parts[1] == "home" || parts[1] == "Users");
}

bool inOwnHome(const Rules& r, const std::string& path)
{
    for (const std::string& h : r.homes)
        if (PathText::isInside(path, h))
            return true;
    return false;
}

// Inside another user's home folder (/home/NAME/..., /Users/NAME/...), or an area closed except for the
// user's own home.
bool inOthersArea(const Rules& r, const std::string& path)
{
    if (inOwnHome(r, path))
        return false;
    const auto parts = PathText::components(path);
    if (parts.size() >= 4 && (parts[1] == "home" || parts[1] == "Users"))
        return true;
    for (const std::string& area : r.areasOutsideHome)
        if (PathText::isInside(path, area.substr(0, area.size() - 1)))
            return true;
    return false;
}

// A trash folder of a volume (".Trash", ".Trash-UID") or anything in one: moving it to the Trash would
// lose the restore records of what it holds, as with the home Trash.
bool inVolumeTrash(const std::string& path)
{
    for (const std::string& part : PathText::components(path)) {
        if (part == ".Trash")
            return true;
        if (part.size() > 7 && part.rfind(".Trash-", 0) == 0
            && part.find_first_not_of("0123456789", 7) == std::string::npos)
            return true;
    }
    return false;
}

// The refusal for a folder that holds a protected folder: moving it would take that folder along.
std::optional<std::string> holdsProtected(const Rules& r, const std::string& path)
{
    auto strictlyInside = [&](const std::string& inner) { return inner != path && PathText::isInside(inner, path); };
    for (const std::string& e : r.exact)
        if (strictlyInside(e))
            return LKey("Pasta do sistema");
    for (const std::string& h : r.homes)
        if (strictlyInside(h))
            return LKey("Pasta do sistema");
    for (const std::string& prefix : r.prefixes)
        if (prefix.back() == '/' && strictlyInside(prefix.substr(0, prefix.size() - 1)))
            return LKey("Área protegida do sistema");
    return std::nullopt;
}

// Steps that judge the text alone: shape, exact folders, protected areas. Nothing when it passes.
std::optional<std::string> textRefusal(const std::string& path)
{
    if (!hasShape(path))
        return LKey("Caminho inválido");
    const Rules& r = rules();
    if (r.exact.count(path) || isDirectChildOfUserFolders(path))
        return LKey("Pasta do sistema");
    if (auto holding = holdsProtected(r, path))
        return holding;
    if (path.rfind(kReceiptsPrefix, 0) == 0)
        return std::nullopt;
    for (const std::string& prefix : r.prefixes) {
        if (path.rfind(prefix, 0) == 0)
            return LKey("Área protegida do sistema");
        // "P/" also refuses P itself.
        if (prefix.back() == '/' && path.size() + 1 == prefix.size() && prefix.compare(0, path.size(), path) == 0)
            return LKey("Área protegida do sistema");
    }
    if (inVolumeTrash(path) || inOthersArea(r, path))
        return LKey("Área protegida do sistema");
    return std::nullopt;
}

// The text tests on a path as given and with the system root taken off.
std::optional<std::string> textRefusalBothForms(const std::string& path)
{
    if (auto refusal = textRefusal(path))
        return refusal;
    if (auto stripped = Paths::strippingRoot(path))
        return textRefusal(*stripped);
    return std::nullopt;
}

}  // namespace

const std::string& ownBundleID()
{
    static const std::string id = MainBundle::identifier().value_or("com.velmorcade.tidelark");
    return id;
}

bool isOCLPRelated(const std::string& path)
{
    const std::string lower = Unicode::lowercased(path);
    for (const char* marker : kOCLPMarkers)
        if (lower.find(marker) != std::string::npos)
            return true;
    return false;
}

bool isSIPRestricted(const std::string& path)
{
    return FileIO::isImmutable(path);
}

Verdict canRemove(const std::string& path, bool allowOCLP)
{
    if (hasControlCharacters(path))
        return {false, std::string(LKey("Nome com caracteres inválidos")), path};

    const std::string p = PathText::standardizing(path);
    std::optional<std::string> refusal = textRefusalBothForms(p);
    if (!refusal) {
        // A symbolic link among the parent folders must not carry the move into a protected area: judge
        // the real path of the parent too. The item itself is not followed (a link moves as the link).
        const std::string parent = PathText::deletingLastComponent(p);
        const std::string realParent = Paths::resolvingSymlinks(parent);
        if (realParent != parent)
            refusal = textRefusalBothForms(PathText::appending(realParent, PathText::lastComponent(p)));
    }
    if (!refusal && isSIPRestricted(p))
        refusal = LKey("Protegido pelo SIP");
    if (!refusal && !allowOCLP && isOCLPRelated(p))
        refusal = LKey("Arquivo do OpenCore Legacy Patcher");
    if (!refusal
        && (Unicode::lowercased(p).find(Unicode::lowercased(ownBundleID())) != std::string::npos
            || p == MainBundle::path()))
        refusal = LKey("O próprio Tidelark");
    return {!refusal.has_value(), std::move(refusal), p};
}

}  // namespace Protection
