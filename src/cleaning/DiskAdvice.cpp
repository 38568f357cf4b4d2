/*
 * Judges a path by its text, without reading the disk itself, and returns a level with two
 * translated texts. verdict() asks decide(), which finds the most specific row of a table of known
 * folders, lets some name rules overrule that row, and falls back to an unknown-folder answer.
 * verdict() then turns a safe or neutral answer into keep when isSystemArea() says the path
 * belongs to the system. The order of the tests in decide() is therefore part of the result. The
 * expanded table is the one piece of shared state, and it does not change once built.
 */
#include "cleaning/DiskAdvice.h"

#include "text/Localization.h"
#include "platform/PathText.h"
#include "platform/Paths.h"
#include "platform/Unicode.h"
#include "removal/Protection.h"

#include <algorithm>
#include <array>
#include <vector>

namespace DiskAdvice {

namespace {

// One row of advice. It covers its path and what lies below it, except for the home folder and
// "/Users", and a longer row overrules a shorter one.
struct Rule {
    // Absolute, or starting with "~" for the user's home, which expanded() fills in.
    const char* path;
    Level level;
    // The short label; like `detail` it is a key that make() translates.
    const char* text;
    const char* detail;
};

// Labels and explanations used in more than one place. They stay untranslated here, so the tables
// can be constants.
constexpr const char* kKeep = LKey("Não apague");
constexpr const char* kSafe = LKey("Pode limpar");
constexpr const char* kReview = LKey("Confira antes");
constexpr const char* kApps = LKey("Apps");
constexpr const char* kToolsDetail = LKey("Ferramentas do macOS e do Terminal.");
constexpr const char* kAppsDetail = LKey("Aplicativos. Para remover um app e os resíduos dele, use a aba Desinstalar apps.");
constexpr const char* kCachesDetail = LKey("Caches que os apps recriam sozinhos. Limpe na aba Limpar caches.");
constexpr const char* kUnknownDetail = LKey("O Tidelark não reconhece esta pasta. Abra e confira antes de apagar.");
constexpr const char* kSystemAreaDetail =
    LKey("Área do sistema: o sistema e os programas instalados dependem do que está aqui. O Tidelark nunca limpa esta área.");

// Linux's own top folders. The protection rules close them too, but judge a top folder by its shape
// first ("Caminho inválido", like any other), so they are named here.
constexpr std::array<const char*, 16> kSystemTops = {"/etc",  "/boot", "/var",  "/srv",   "/root", "/run",
                                                     "/tmp",  "/lib",  "/lib32", "/lib64", "/libx32", "/proc",
                                                     "/sys",  "/snap", "/dev",  "/opt"};

// Row order matters only between paths of equal length, since expanded() sorts by length. Keep the
// array's count equal to the number of rows: a spare one would have a null path, which expanded()
// would read.
constexpr std::array<Rule, 37> kRules = {{
    {"/System", Level::keep, kKeep, LKey("Arquivos do macOS, protegidos pelo sistema.")},
    {"/usr", Level::keep, kKeep, kToolsDetail},
    {"/bin", Level::keep, kKeep, kToolsDetail},
    {"/sbin", Level::keep, kKeep, kToolsDetail},
    {"/private", Level::keep, kKeep, LKey("Arquivos internos do macOS (memória virtual, bancos de dados do sistema).")},
    {"/private/var/folders", Level::safe, kSafe, LKey("Temporários e caches dos apps. O Tidelark limpa o que é seguro na aba Limpar caches.")},
    {"/private/var/log", Level::safe, kSafe, LKey("Registros (logs) antigos. O macOS apaga os antigos sozinho.")},
    {"/Library", Level::keep, kKeep, LKey("Configurações e componentes usados por todos os usuários.")},
    {"/Library/Caches", Level::safe, kSafe, kCachesDetail},
    {"/Library/Logs", Level::safe, kSafe, LKey("Registros (logs) antigos.")},
    {"/Applications", Level::apps, kApps, kAppsDetail},
    {"/Users", Level::neutral, LKey("Usuários"), LKey("Pastas de cada usuário do Mac. Abra para ver.")},
    {"~/Applications", Level::apps, kApps, kAppsDetail},
    {"/opt", Level::review, kReview, LKey("Programas instalados pelo Terminal (Homebrew, MacPorts). Remova pelo próprio gerenciador.")},
    {"~", Level::neutral, LKey("Sua pasta"), LKey("Seus arquivos e as configurações dos seus apps. Abra para ver.")},
    {"~/Library", Level::keep, kKeep, LKey("Configurações e dados dos seus apps. Apagar tudo aqui faz os apps perderem as configurações.")},
    {"~/Library/Caches", Level::safe, kSafe, kCachesDetail},
    {"~/Library/Logs", Level::safe, kSafe, LKey("Registros (logs) antigos dos apps.")},
    {"~/Library/Application Support", Level::review, kReview, LKey("Dados dos apps. Restos de apps apagados aparecem na aba Resíduos órfãos.")},
    {"~/Library/Containers", Level::review, kReview, LKey("Dados dos apps da App Store. Restos de apps apagados aparecem na aba Resíduos órfãos.")},
    {"~/Library/Group Containers", Level::review, kReview, LKey("Dados compartilhados entre apps do mesmo fabricante.")},
    {"~/Library/Developer/Xcode/DerivedData", Level::safe, kSafe, LKey("Arquivos de compilação do Xcode. O Xcode recria quando precisar.")},
    {"~/Library/Developer/Xcode/Archives", Level::review, kReview, LKey("Versões arquivadas dos seus projetos do Xcode.")},
    {"~/Library/Developer/CoreSimulator", Level::review, kReview, LKey("Simuladores do Xcode. Remova os antigos pelo próprio Xcode.")},
    {"~/Library/Mail", Level::keep, kKeep, LKey("Seus emails. Apague mensagens pelo app Mail.")},
    {"~/Library/Messages", Level::keep, kKeep, LKey("Suas conversas do Mensagens. Apague pelo próprio app.")},
    {"~/Library/Mobile Documents", Level::keep, kKeep, LKey("Arquivos do iCloud Drive. Apague pelo Finder, no iCloud Drive.")},
    {"~/Library/Application Support/MobileSync", Level::review, kReview, LKey("Backups do iPhone e do iPad. Apague os antigos no Finder, na tela do aparelho.")},
    {"~/.Trash", Level::safe, kSafe, LKey("Lixo. Esvazie o Lixo para liberar este espaço.")},
    {"~/.cache", Level::safe, kSafe, LKey("Caches de ferramentas de programação. São recriados quando preciso.")},
    {"~/.npm", Level::safe, kSafe, LKey("Cache do npm. É recriado quando preciso (npm cache clean).")},
    {"~/Downloads", Level::review, kReview, LKey("Downloads costumam guardar instaladores (.dmg, .zip) esquecidos. Confira e apague o que não usa.")},
    {"~/Documents", Level::review, kReview, LKey("Seus documentos. Confira antes de apagar.")},
    {"~/Desktop", Level::review, kReview, LKey("Arquivos da sua Mesa. Confira antes de apagar.")},
    {"~/Movies", Level::review, kReview, LKey("Seus vídeos. Tenha uma cópia antes de apagar.")},
    {"~/Music", Level::review, kReview, LKey("Suas músicas. Tenha uma cópia antes de apagar.")},
    {"~/Pictures", Level::review, kReview, LKey("Suas fotos e imagens. Tenha uma cópia antes de apagar.")},
}};

// A row ready for comparing. `rule` points into kRules, which lives as long as the program.
struct ExpandedRule {
    std::string path;
    const Rule* rule;
};

// The table with home-relative paths made absolute, longest path first (ties keep table order), so the
// most specific row is met first. Built once.
const std::vector<ExpandedRule>& expanded()
{
    // The language runs this initializer once even when several threads arrive together, and the
    // table is only read afterwards, so verdict() needs no lock for it.
    static const std::vector<ExpandedRule> table = [] {
        // The home folder is read once for the table; a later change of it would not reach these
        // rows.
        const std::string& home = Paths::home();
        std::vector<ExpandedRule> rows;
        for (const Rule& r : kRules) {
            const std::string_view p = r.path;
            std::string path;
            // With a home of "/home/u", "~" becomes "/home/u" and "~/Music" becomes
            // "/home/u/Music": dropping only the "~" keeps the slash that joins the two.
            if (p == "~")
                path = home;
            else if (p.substr(0, 2) == "~/")
                path = home + std::string(p.substr(1));
            else
                path = std::string(p);
            rows.push_back(ExpandedRule {std::move(path), &r});
        }
        // With a home of "/home/u", "~/Library/Caches" has 22 characters, "~/Library" 15 and "~"
        // 7, so they are tried in that order. Two rows that cover the same path are always one
        // inside the other, so the longer is the more specific.
        std::stable_sort(rows.begin(), rows.end(), [](const ExpandedRule& a, const ExpandedRule& b) {
            return Unicode::scalars(a.path).size() > Unicode::scalars(b.path).size();
        });
        return rows;
    }();
    return table;
}

bool endsWith(std::string_view text, std::string_view suffix)
{
    // The size is tested first because the subtraction is unsigned and would wrap for a text
    // shorter than the suffix.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The texts come back translated, as the disk view shows them.
Verdict make(Level level, const char* text, const char* detail) { return Verdict {level, L(text), L(detail)}; }

Verdict fromRule(const Rule& r) { return make(r.level, r.text, r.detail); }

// The system's own, outside the user's home folder: one of its top folders, or what the protection rules
// refuse as a system folder or area. Other users' home folders are theirs, not the system's.
bool isSystemArea(const std::string& path, const std::string& home)
{
    if (PathText::isInside(path, home) || PathText::isInside(path, "/home") || PathText::isInside(path, "/Users"))
        return false;
    // Matches the top folder itself, not its contents: "/var" ends here, while "/var/lib" goes on
    // to the protection rules.
    if (std::find(kSystemTops.begin(), kSystemTops.end(), std::string_view(path)) != kSystemTops.end())
        return true;
    // A name that is not UTF-8 is refused for its bytes before any area is looked at: its area is judged
    // with the bytes shown as the user sees them.
    const Protection::Verdict judged =
        Protection::canRemove(Unicode::isValidUtf8(path) ? path : Unicode::repaired(path), false);
    // Only these reasons mark a system area; a path refused for another reason is not one. They
    // are compared as exact text, so a change of wording in the protection rules must be repeated
    // here.
    return !judged.allowed && judged.reason
        && (*judged.reason == "Pasta do sistema" || *judged.reason == "Área protegida do sistema"
            || *judged.reason == "Protegido pelo SIP");
}

// Advice from the table and the names alone. verdict() is its only caller and adds the system
// check.
Verdict decide(const std::string& path, bool isDirectory);

}  // namespace

Verdict verdict(const std::string& path, bool isDirectory)
{
    // For example, the folder "/tmp" comes back as safe because of its name, and the check below
    // turns it into keep because it is one of kSystemTops.
    Verdict v = decide(path, isDirectory);
    // What the protection rules would never let go is never advised as safe, nor left as a folder the
    // program does not know: /tmp and /var/tmp hold live sockets and other users' files.
    if ((v.level == Level::safe || v.level == Level::neutral) && isSystemArea(path, Paths::home()))
        return make(Level::keep, kKeep, kSystemAreaDetail);
    // Review, keep and apps pass unchanged, so "/opt" keeps its review row although it is also in
    // kSystemTops.
    return v;
}

namespace {

Verdict decide(const std::string& path, bool isDirectory)
{
    // Only the name and extension rules ignore case. The table is compared with the path as given,
    // so "/library" does not match the "/Library" row.
    const std::string lower = Unicode::lowercased(path);
    const std::string name = PathText::lastComponent(lower);

    // "/Users" and the home folder describe themselves only, not what lies inside them.
    const std::string& home = Paths::home();
    // Without this exception the "~" row would cover everything in the home folder, and an
    // unfamiliar folder there would be described as the home itself instead of reaching the
    // unknown-folder answer.
    const auto exactOnly = [&](const std::string& p) { return p == "/Users" || p == home; };
    const Rule* rule = nullptr;
    for (const ExpandedRule& row : expanded()) {
        const std::string& p = row.path;
        // The character after the prefix must be a slash: "/usr" covers "/usr/lib" but not
        // "/usrdata". The size test before it keeps that index inside the path.
        if (path == p
            || (!exactOnly(p) && path.size() > p.size() && path.compare(0, p.size(), p) == 0 && path[p.size()] == '/')) {
            rule = row.rule;
            break;
        }
    }

    // These four rows are final. Otherwise a folder such as "/usr/share/cache" would be called
    // safe by the name rule below.
    if (rule) {
        const std::string_view p = rule->path;
        if (p == "/System" || p == "/usr" || p == "/bin" || p == "/sbin")
            return fromRule(*rule);
    }
    // Comes before the cache rule and the table, so a cache folder inside a photo library is still
    // keep, and a library in "~/Pictures" does not get that row's milder review. The form with a
    // slash catches what lies inside.
    if (endsWith(lower, ".photoslibrary") || contains(lower, ".photoslibrary/"))
        return make(Level::keep, kKeep, LKey("Biblioteca do app Fotos. Apague fotos pelo próprio app Fotos."));
    // Also before the cache rule: a "Cache" folder within an application bundle belongs to the
    // app.
    if (endsWith(lower, ".app") || contains(lower, ".app/"))
        return make(Level::apps, kApps, kAppsDetail);
    // Overrules the table row: "Cache" somewhere in "~/Library/Application Support" is safe
    // although the row says review. The suffix test takes in names such as "GPUCache". A plain
    // file with such a name goes on to the later tests.
    if (isDirectory && (name == "caches" || name == "cache" || name == "tmp" || name == "temp" || endsWith(name, "cache")))
        return make(Level::safe, kSafe, LKey("Cache: os apps recriam estes arquivos quando precisam."));
    // Looks at the last component only, so packages inside the folder are judged by the later
    // rules.
    if (name == "node_modules")
        return make(Level::review, kReview, LKey("Pacotes de um projeto de programação. Podem ser baixados de novo com npm install."));
    // A row beats the extension test below: a ".zip" in "~/Downloads" gets the advice for
    // Downloads.
    if (rule)
        return fromRule(*rule);
    // Folders stop here, so the extensions below are tried on files only.
    if (isDirectory)
        return make(Level::neutral, kReview, kUnknownDetail);
    for (const char* ext : {".dmg", ".pkg", ".zip", ".iso", ".xip"})
        if (endsWith(lower, ext))
            return make(Level::review, kReview, LKey("Instalador ou arquivo compactado. Depois de instalar, costuma poder ir para o Lixo."));
    // The label asks the user to check, but the level stays neutral, which lets verdict() still
    // raise it to keep in a system area.
    return make(Level::neutral, kReview, kUnknownDetail);
}

}  // namespace

std::string_view colorName(Level level)
{
    switch (level) {
    case Level::safe: return "systemGreenColor";
    case Level::review: return "systemOrangeColor";
    case Level::keep: return "systemRedColor";
    case Level::apps: return "systemBlueColor";
    case Level::neutral: return "secondaryLabelColor";
    }
    // Reached only by a value that is no enumerator. The switch has no default, so compilers can
    // warn when a new level lacks a case.
    return "secondaryLabelColor";
}

// The names follow the spelling of the enumerators. The views point at string literals, so callers
// may keep them.
std::string_view levelName(Level level)
{
    switch (level) {
    case Level::safe: return "safe";
    case Level::review: return "review";
    case Level::keep: return "keep";
    case Level::apps: return "apps";
    case Level::neutral: return "neutral";
    }
    return "neutral";
}

}  // namespace DiskAdvice
