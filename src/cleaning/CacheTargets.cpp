/*
 * Builds the table of known applications and tools from short helpers that expand a vendor or data
 * folder into home-relative path patterns, and holds the lists of names to leave alone. The first
 * call of targets() runs build(), which goes through browser(), chromium() and electron() down to
 * chromiumCaches(), so one list of folder names feeds the browser rows and the Electron rows
 * alike. Each table is a function-local static handed out by const reference, so callers share one
 * copy and need no lock.
 */
#include "cleaning/CacheTargets.h"

namespace CacheCleaner {

namespace {

// Ends in a slash so a vendor or folder name can be appended directly. It is initialised at
// program start, so targets() must not be called from the static initialiser of another source
// file, where this string may not exist yet.
const std::string kSupport = "Library/Application Support/";

// A Chromium-family browser whose profiles live in Application Support/<vendor>: each profile's cache
// folders (one wildcard level for the default and numbered profiles), then the shared shader caches.
std::vector<std::string> chromium(const std::string& vendor)
{
    std::vector<std::string> out;
    for (const std::string& name : chromiumCaches())
        if (name != "CachedData")
            out.push_back(kSupport + vendor + "/*/" + name);
    for (const char* name : {"GrShaderCache", "ShaderCache", "GraphiteDawnCache", "GPUPersistentCache"})
        out.push_back(kSupport + vendor + "/" + name);
    return out;
}

std::vector<std::string> chromiumCookies(const std::string& vendor)
{
    // Each database is listed with its "-journal" file so the two go together: an SQLite rollback
    // journal belongs to the database it was written for and must not be left beside a new one.
    std::vector<std::string> out;
    for (const char* name : {"Cookies", "Cookies-journal", "Extension Cookies", "Extension Cookies-journal"})
        out.push_back(kSupport + vendor + "/*/" + name);
    return out;
}

// An Electron application whose data folder is `base` (home-relative).
std::vector<std::string> electron(const std::string& base)
{
    // No wildcard level here: the cache folders sit directly in the data folder. All eleven names
    // are used, "CachedData" included, so "X" gives "X/Cache" through "X/CachedData".
    std::vector<std::string> out;
    for (const std::string& name : chromiumCaches())
        out.push_back(base + "/" + name);
    return out;
}

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts)
{
    // Keeps the order of the parts and drops no duplicates. The parts are copied, not moved, since
    // the elements of an initializer_list are const.
    std::vector<std::string> out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

Target browser(const std::string& name, const std::string& id, std::vector<std::string> ownCaches,
               const std::string& vendor)
{
    // The values are positional and follow the field order of Target: name, identifiers, category,
    // paths, cookies. The browser's own cache folders come before the profile patterns, so one own
    // folder gives 15 paths, with 4 cookie patterns.
    return {name, {id}, "Navegador", concat({ownCaches, chromium(vendor)}), chromiumCookies(vendor)};
}

std::vector<Target> build()
{
    const std::string appSupport = kSupport;
    // The last braces of a row are its cookie patterns, empty for anything but a browser. A
    // trailing slash in a path is significant: with it the entries are cleaned and the folder
    // stays, without it the folder itself is the item. Rows with no identifiers are command-line
    // tools, which have no application to match. The name and category are keys for L, so changing
    // their spelling also changes the translation looked up.
    return {
        browser("Google Chrome", "com.google.Chrome", {"Library/Caches/Google/Chrome"}, "Google/Chrome"),
        browser("Google Chrome Beta", "com.google.Chrome.beta", {"Library/Caches/Google/Chrome Beta"},
                "Google/Chrome Beta"),
        browser("Google Chrome Canary", "com.google.Chrome.canary", {"Library/Caches/Google/Chrome Canary"},
                "Google/Chrome Canary"),
        browser("Brave", "com.brave.Browser", {"Library/Caches/BraveSoftware/Brave-Browser"},
                "BraveSoftware/Brave-Browser"),
        browser("Microsoft Edge", "com.microsoft.edgemac", {"Library/Caches/Microsoft Edge"}, "Microsoft Edge"),
        browser("Opera", "com.operasoftware.Opera", {"Library/Caches/com.operasoftware.Opera"},
                "com.operasoftware.Opera"),
        browser("Vivaldi", "com.vivaldi.Vivaldi", {"Library/Caches/Vivaldi"}, "Vivaldi"),
        browser("Arc", "company.thebrowser.Browser", {"Library/Caches/Arc", "Library/Caches/company.thebrowser.Browser"},
                "Arc/User Data"),
        browser("Chromium", "org.chromium.Chromium", {"Library/Caches/Chromium"}, "Chromium"),
        {"Firefox", {"org.mozilla.firefox"}, "Navegador", {"Library/Caches/Firefox", "Library/Caches/Mozilla"},
         {appSupport + "Firefox/Profiles/*/cookies.sqlite", appSupport + "Firefox/Profiles/*/cookies.sqlite-wal"}},
        {"Safari", {"com.apple.Safari"}, "Navegador",
         {"Library/Caches/com.apple.Safari/", "Library/Containers/com.apple.Safari/Data/Library/Caches/"},
         {"Library/Containers/com.apple.Safari/Data/Library/Cookies/Cookies.binarycookies",
          "Library/Cookies/Cookies.binarycookies"}},
        {"Slack", {"com.tinyspeck.slackmacgap"}, "Comunicação",
         concat({electron(appSupport + "Slack"),
                 electron("Library/Containers/com.tinyspeck.slackmacgap/Data/Library/Application Support/Slack"),
                 {"Library/Caches/com.tinyspeck.slackmacgap", "Library/Caches/com.tinyspeck.slackmacgap.ShipIt"}}),
         {}},
        {"Discord", {"com.hnc.Discord"}, "Comunicação",
         concat({electron(appSupport + "discord"), {"Library/Caches/com.hnc.Discord"}}), {}},
        {"Microsoft Teams", {"com.microsoft.teams2", "com.microsoft.teams"}, "Comunicação",
         concat({electron(appSupport + "Microsoft/Teams"),
                 {"Library/Containers/com.microsoft.teams2/Data/Library/Caches/", "Library/Caches/com.microsoft.teams"}}),
         {}},
        {"WhatsApp", {"net.whatsapp.WhatsApp", "desktop.WhatsApp"}, "Comunicação",
         concat({electron(appSupport + "WhatsApp"), {"Library/Containers/net.whatsapp.WhatsApp/Data/Library/Caches/"}}),
         {}},
        {"Telegram", {"ru.keepcoder.Telegram", "org.telegram.desktop"}, "Comunicação",
         {"Library/Caches/ru.keepcoder.Telegram", "Library/Caches/org.telegram.desktop"}, {}},
        {"Zoom", {"us.zoom.xos"}, "Comunicação", {"Library/Caches/us.zoom.xos"}, {}},
        {"Spotify", {"com.spotify.client"}, "Mídia", {"Library/Caches/com.spotify.client"}, {}},
        {"Claude", {"com.anthropic.claudefordesktop"}, "Produtividade",
         concat({electron(appSupport + "Claude"), {"Library/Caches/com.anthropic.claudefordesktop"}}), {}},
        {"ChatGPT", {"com.openai.chat"}, "Produtividade", {"Library/Caches/com.openai.chat"}, {}},
        {"Notion", {"notion.id"}, "Produtividade",
         concat({electron(appSupport + "Notion"), {"Library/Caches/notion.id"}}), {}},
        {"Figma", {"com.figma.Desktop"}, "Produtividade",
         concat({electron(appSupport + "Figma"), {"Library/Caches/com.figma.Desktop"}}), {}},
        {"Obsidian", {"md.obsidian"}, "Produtividade", electron(appSupport + "obsidian"), {}},
        {"Visual Studio Code", {"com.microsoft.VSCode"}, "Desenvolvimento",
         concat({electron(appSupport + "Code"),
                 {appSupport + "Code/CachedExtensionVSIXs", "Library/Caches/com.microsoft.VSCode",
                  "Library/Caches/com.microsoft.VSCode.ShipIt"}}),
         {}},
        {"Xcode (DerivedData)", {"com.apple.dt.Xcode"}, "Desenvolvimento",
         {"Library/Developer/Xcode/DerivedData/", "Library/Caches/com.apple.dt.Xcode"}, {}},
        {"Homebrew", {}, "Desenvolvimento", {"Library/Caches/Homebrew"}, {}},
        {"pip (Python)", {}, "Desenvolvimento", {"Library/Caches/pip"}, {}},
        {"npm", {}, "Desenvolvimento", {".npm/_cacache"}, {}},
        {"Yarn", {}, "Desenvolvimento", {"Library/Caches/Yarn"}, {}},
        {"CocoaPods", {}, "Desenvolvimento", {"Library/Caches/CocoaPods"}, {}},
    };
}

}  // namespace

// The tables are built once and never destroyed: a scan on a queue the window has let go of may still
// read them while the process exits.
const std::vector<Target>& targets()
{
    // The static is a reference to a heap object, so no destructor is registered for exit. The
    // language guards its first initialisation, so two threads arriving together still get one
    // table.
    static const auto& table = *new const std::vector<Target>(build());
    return table;
}

const std::vector<std::string>& chromiumCaches()
{
    // A name added here reaches each Electron row and, unless chromium() filters it as it does
    // "CachedData", each Chromium browser row. It must not call targets(), whose own
    // initialisation is still under way when build() reads this list.
    static const auto& names = *new const std::vector<std::string> {
        "Cache",        "Code Cache",         "GPUCache",      "DawnCache",   "DawnGraphiteCache", "DawnWebGPUCache",
        "GPUPersistentCache", "GrShaderCache", "ShaderCache", "GraphiteDawnCache", "CachedData"};
    return names;
}

const std::set<std::string>& keepInsideCaches()
{
    // Spelled as on disk: a set lookup is exact, so the name must be passed with its case
    // unchanged.
    static const auto& names = *new const std::set<std::string> {".DS_Store", "CloudKit", "com.apple.nsurlsessiond"};
    return names;
}

const std::set<std::string>& systemCacheNames()
{
    // Lower case throughout, so a folder name has to be lowered before the lookup: "CloudKit" is
    // found only as "cloudkit". The match is on whole names, so "apple" does not cover
    // "com.apple.safari".
    static const auto& names = *new const std::set<std::string> {
        "cloudkit", "geoservices", "passkit",  "familycircled", "familycircle", "metadata",  "com.crashlytics.data",
        "storedownloadd", "icloud", "apple", "clouddocs", "siri", "askpermissiond", "homeenergyd", "tipsd"};
    return names;
}

const std::set<std::string>& keepInTemp()
{
    // Compared with case and spaces as written, unlike systemCacheNames().
    static const auto& names = *new const std::set<std::string> {"TemporaryItems", "Cleanup At Startup"};
    return names;
}

}  // namespace CacheCleaner
