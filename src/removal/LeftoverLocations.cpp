#include "platform/PathText.h"
#include "platform/Paths.h"
#include "removal/LeftoverFinder.h"

namespace LeftoverFinder {

namespace {

std::string trimmedTrailingSlashes(std::string path)
{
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
    auto user = [&](const char* suffix) { return PathText::appending(lib, suffix); };
    auto sys = [](const char* path) { return Paths::underRoot(path); };

    std::vector<Location> rows = {
        {user("Application Support"), "Application Support", K::normal, true},
        {user("Application Scripts"), "Application Scripts", K::normal, true},
        {user("Caches"), "Caches", K::normal, true},
        {user("Containers"), "Containers", K::normal, true},
        {user("Group Containers"), "Group Containers", K::groupContainers, false},
        {user("Preferences"), "Preferências", K::normal, true},
        {user("Preferences/ByHost"), "Preferências (ByHost)", K::normal, true},
        {user("Saved Application State"), "Estado salvo", K::normal, true},
        {user("Logs"), "Logs", K::normal, true},
        {user("Logs/DiagnosticReports"), "Relatórios de falha", K::diagnostic, false},
        {user("Cookies"), "Cookies", K::normal, true},
        {user("HTTPStorages"), "HTTPStorages", K::normal, true},
        {user("WebKit"), "WebKit", K::normal, true},
        {user("LaunchAgents"), "LaunchAgents (usuário)", K::launchd, true},
        {user("Internet Plug-Ins"), "Plug-ins de Internet", K::normal, false},
        {user("PreferencePanes"), "Painéis de preferências", K::normal, false},
        {user("Services"), "Serviços", K::normal, false},
        {user("QuickLook"), "QuickLook", K::normal, false},
        {user("Screen Savers"), "Protetores de tela", K::normal, false},
        {user("Autosave Information"), "Salvamento automático", K::normal, false},
        {user("Audio/Plug-Ins/Components"), "Plug-ins de áudio", K::normal, false},
        {user("Audio/Plug-Ins/VST"), "Plug-ins VST", K::normal, false},
        {user("Audio/Plug-Ins/VST3"), "Plug-ins VST3", K::normal, false},
        {user("Application Support/CrashReporter"), "CrashReporter", K::normal, false},
        {sys("/Library/Application Support"), "Application Support (sistema)", K::normal, true},
        {sys("/Library/Caches"), "Caches (sistema)", K::normal, true},
        {sys("/Library/Preferences"), "Preferências (sistema)", K::normal, true},
        {sys("/Library/Logs"), "Logs (sistema)", K::normal, false},
        {sys("/Library/Logs/DiagnosticReports"), "Relatórios de falha (sistema)", K::diagnostic, false},
        {sys("/Library/LaunchAgents"), "LaunchAgents (sistema)", K::launchd, true},
        {sys("/Library/LaunchDaemons"), "LaunchDaemons", K::launchd, true},
        {sys("/Library/PrivilegedHelperTools"), "Ferramentas privilegiadas", K::normal, true},
        {sys("/Library/Extensions"), "Extensões de kernel", K::normal, false},
        {sys("/Library/StartupItems"), "Itens de inicialização", K::normal, false},
        {sys("/Library/Internet Plug-Ins"), "Plug-ins de Internet (sistema)", K::normal, false},
        {sys("/Library/PreferencePanes"), "Painéis de preferências (sistema)", K::normal, false},
        {sys("/Library/Screen Savers"), "Protetores de tela (sistema)", K::normal, false},
        {sys("/Library/QuickLook"), "QuickLook (sistema)", K::normal, false},
        {sys("/Library/Spotlight"), "Spotlight", K::normal, false},
        {sys("/Library/Audio/Plug-Ins/Components"), "Plug-ins de áudio (sistema)", K::normal, false},
        {sys("/Library/Audio/Plug-Ins/HAL"), "Drivers de áudio (HAL)", K::normal, false},
        {sys("/Library/Audio/Plug-Ins/VST"), "Plug-ins VST (sistema)", K::normal, false},
        {sys("/Library/Audio/Plug-Ins/VST3"), "Plug-ins VST3 (sistema)", K::normal, false},
        {sys("/private/var/db/receipts"), "Recibos de instalação", K::receipts, false},
    };
    if (userCache)
        rows.push_back({trimmedTrailingSlashes(*userCache), "Cache do usuário (var/folders)", K::normal, true});
    if (userTemp)
        rows.push_back({trimmedTrailingSlashes(*userTemp), "Temporários (var/folders)", K::normal, true});
    return rows;
}

const std::vector<Location>& locations()
{
    static const std::vector<Location> table =
        buildLocations(Paths::home(), Paths::userCacheFolder(), Paths::userTempFolder());
    return table;
}

const char* kindName(Kind kind)
{
    switch (kind) {
    case Kind::normal: return "normal";
    case Kind::launchd: return "launchd";
    case Kind::diagnostic: return "diagnostic";
    case Kind::receipts: return "receipts";
    case Kind::groupContainers: return "groupContainers";
    }
    return "normal";
}

}  // namespace LeftoverFinder
