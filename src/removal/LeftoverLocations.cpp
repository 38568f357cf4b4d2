/*
 * Builds the table of folders that the leftover search goes through, pairing a path with a label
 * key, a matching kind and the orphan-scan flag. buildLocations turns a home folder and two
 * optional per-user folders into rows, while system paths go through Paths::underRoot. locations()
 * feeds it the real folders from Paths on its first call and hands out that same table afterwards.
 * The code here does not look at the disk, so a listed folder may not exist.
 */
#include "text/Localization.h"
#include "platform/PathText.h"
#include "platform/Paths.h"
#include "removal/LeftoverFinder.h"

namespace LeftoverFinder {

namespace {

// Gives a folder path one spelling, so "/a/b//" becomes "/a/b". The parameter is a copy, which
// leaves the caller's string as it was.
std::string trimmedTrailingSlashes(std::string path)
{
    // The size test keeps the root: "//" becomes "/" and "/" stays. It also comes before back(),
    // which must not be called on an empty string.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

}  // namespace

std::vector<Location> buildLocations(const std::string& home, const std::optional<std::string>& userCache,
                                     const std::optional<std::string>& userTemp)
{
    using K = Kind;
    const std::string lib = PathText::appending(home, "Library");
    // Captures lib by reference, so it must not outlive this call. The suffix may span several
    // folders, as in "Audio/Plug-Ins/VST".
    auto user = [&](const char* suffix) { return PathText::appending(lib, suffix); };
    // System rows follow the root that Paths knows, not the home argument; a test that passes its
    // own home folder still gets these paths from Paths.
    auto sys = [](const char* path) { return Paths::underRoot(path); };

    // Some rows lie inside others, such as "Logs/DiagnosticReports" in "Logs", so that their
    // entries get their own label and kind. The orphan flag is set row by row: the launchd rows
    // have it, the diagnostic, receipts and group container rows do not, and "Logs" has it for the
    // user but not for the system.
    std::vector<Location> rows = {
        {user("Application Support"), LKey("Application Support"), K::normal, true},
        {user("Application Scripts"), LKey("Application Scripts"), K::normal, true},
        {user("Caches"), LKey("Caches"), K::normal, true},
        {user("Containers"), LKey("Containers"), K::normal, true},
        {user("Group Containers"), LKey("Group Containers"), K::groupContainers, false},
        {user("Preferences"), LKey("Preferências"), K::normal, true},
        {user("Preferences/ByHost"), LKey("Preferências (ByHost)"), K::normal, true},
        {user("Saved Application State"), LKey("Estado salvo"), K::normal, true},
        {user("Logs"), LKey("Logs"), K::normal, true},
        {user("Logs/DiagnosticReports"), LKey("Relatórios de falha"), K::diagnostic, false},
        {user("Cookies"), LKey("Cookies"), K::normal, true},
        {user("HTTPStorages"), LKey("HTTPStorages"), K::normal, true},
        {user("WebKit"), LKey("WebKit"), K::normal, true},
        {user("LaunchAgents"), LKey("LaunchAgents (usuário)"), K::launchd, true},
        {user("Internet Plug-Ins"), LKey("Plug-ins de Internet"), K::normal, false},
        {user("PreferencePanes"), LKey("Painéis de preferências"), K::normal, false},
        {user("Services"), LKey("Serviços"), K::normal, false},
        {user("QuickLook"), LKey("QuickLook"), K::normal, false},
        {user("Screen Savers"), LKey("Protetores de tela"), K::normal, false},
        {user("Autosave Information"), LKey("Salvamento automático"), K::normal, false},
        {user("Audio/Plug-Ins/Components"), LKey("Plug-ins de áudio"), K::normal, false},
        {user("Audio/Plug-Ins/VST"), LKey("Plug-ins VST"), K::normal, false},
        {user("Audio/Plug-Ins/VST3"), LKey("Plug-ins VST3"), K::normal, false},
        {user("Application Support/CrashReporter"), LKey("CrashReporter"), K::normal, false},
        {sys("/Library/Application Support"), LKey("Application Support (sistema)"), K::normal, true},
        {sys("/Library/Caches"), LKey("Caches (sistema)"), K::normal, true},
        {sys("/Library/Preferences"), LKey("Preferências (sistema)"), K::normal, true},
        {sys("/Library/Logs"), LKey("Logs (sistema)"), K::normal, false},
        {sys("/Library/Logs/DiagnosticReports"), LKey("Relatórios de falha (sistema)"), K::diagnostic, false},
        {sys("/Library/LaunchAgents"), LKey("LaunchAgents (sistema)"), K::launchd, true},
        {sys("/Library/LaunchDaemons"), LKey("LaunchDaemons"), K::launchd, true},
        {sys("/Library/PrivilegedHelperTools"), LKey("Ferramentas privilegiadas"), K::normal, true},
        {sys("/Library/Extensions"), LKey("Extensões de kernel"), K::normal, false},
        {sys("/Library/StartupItems"), LKey("Itens de inicialização"), K::normal, false},
        {sys("/Library/Internet Plug-Ins"), LKey("Plug-ins de Internet (sistema)"), K::normal, false},
        {sys("/Library/PreferencePanes"), LKey("Painéis de preferências (sistema)"), K::normal, false},
        {sys("/Library/Screen Savers"), LKey("Protetores de tela (sistema)"), K::normal, false},
        {sys("/Library/QuickLook"), LKey("QuickLook (sistema)"), K::normal, false},
        {sys("/Library/Spotlight"), LKey("Spotlight"), K::normal, false},
        {sys("/Library/Audio/Plug-Ins/Components"), LKey("Plug-ins de áudio (sistema)"), K::normal, false},
        {sys("/Library/Audio/Plug-Ins/HAL"), LKey("Drivers de áudio (HAL)"), K::normal, false},
        {sys("/Library/Audio/Plug-Ins/VST"), LKey("Plug-ins VST (sistema)"), K::normal, false},
        {sys("/Library/Audio/Plug-Ins/VST3"), LKey("Plug-ins VST3 (sistema)"), K::normal, false},
        {sys("/private/var/db/receipts"), LKey("Recibos de instalação"), K::receipts, false},
    };
    // An absent folder drops its row instead of adding an empty path. macOS usually hands out
    // these folders with a final slash, so "/var/folders/x/y/C/" is stored as
    // "/var/folders/x/y/C".
    if (userCache)
        rows.push_back({trimmedTrailingSlashes(*userCache), LKey("Cache do usuário (var/folders)"), K::normal, true});
    if (userTemp)
        rows.push_back({trimmedTrailingSlashes(*userTemp), LKey("Temporários (var/folders)"), K::normal, true});
    return rows;
}

const std::vector<Location>& locations()
{
    // The language runs this initialisation once even when several threads arrive together, which
    // matters because searches run on a work queue. Later changes to the home folder or the root
    // do not reach the table; buildLocations gives a fresh one.
    static const std::vector<Location> table =
        buildLocations(Paths::home(), Paths::userCacheFolder(), Paths::userTempFolder());
    return table;
}

const char* kindName(Kind kind)
{
    // Without a default label, compilers can warn when a new Kind has no name here. The names are
    // literals, so the returned pointer stays valid.
    switch (kind) {
    case Kind::normal: return "normal";
    case Kind::launchd: return "launchd";
    case Kind::diagnostic: return "diagnostic";
    case Kind::receipts: return "receipts";
    case Kind::groupContainers: return "groupContainers";
    }
    // Reached for a value outside the enumerators, such as one cast from an integer; running off
    // the end of the function would be undefined.
    return "normal";
}

}  // namespace LeftoverFinder
