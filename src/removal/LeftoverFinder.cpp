/*
 * Searches a fixed table of folders in two ways. find looks for what belongs to one application:
 * each entry is matched by identifier, launchd contents, name or team, and folders of the vendor
 * are opened one level down. orphans works the other way round: it reads an identifier out of each
 * entry's name and keeps those that no installed application accounts for. Both pass over the
 * folders of the table and system-restricted paths, and both end in dedupe, which drops items
 * lying inside another reported one and sorts the rest.
 */
#include "removal/LeftoverFinder.h"

#include "text/Localization.h"
#include "platform/Text.h"
#include "platform/FileIO.h"
#include "platform/FileStatus.h"
#include "platform/PathText.h"
#include "platform/Paths.h"
#include "platform/Plist.h"
#include "platform/Unicode.h"
#include "platform/Workspace.h"
#include "removal/Protection.h"
#include "ui/FileSize.h"
#include "ui/NormalizedKey.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace LeftoverFinder {

namespace {

// Launchd property lists are small; a huge file in a launchd folder is not one worth parsing.
constexpr size_t kMaxLaunchdPlistBytes = 4 * 1024 * 1024;

// Name keys that would match unrelated files.
const std::unordered_set<std::string>& genericNames()
{
    // Compared with the result of normalizedKey, so an entry must be written in its normalised
    // form or it will match nothing.
    static const std::unordered_set<std::string> names = {
        "app", "helper", "update", "updater", "setup", "installer", "install", "uninstaller", "launcher",
        "agent", "service", "daemon", "data", "cache", "caches", "logs", "plugins", "support", "preferences",
        "settings", "tools", "utility", "utilities", "library", "shared", "apple", "google", "microsoft",
        "adobe", "mozilla", "jetbrains", "user", "users", "default",
    };
    return names;
}

size_t characterCount(const std::string& text) { return Unicode::scalars(text).size(); }

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Entry names in byte order; nothing when the folder cannot be listed. Names that are not valid UTF-8
// are skipped: no removal could take them anyway.
std::vector<std::string> listFolder(const std::string& path)
{
    // A folder that is missing or cannot be read counts as empty, so one bad row does not stop the
    // search.
    std::vector<std::string> names = FileIO::listFolder(path).value_or(std::vector<std::string> {});
    std::erase_if(names, [](const std::string& n) { return !Unicode::isValidUtf8(n); });
    return names;
}

struct Verdict {
    Confidence confidence;
    std::string reason;
};

// The application's path as the system's own files name it: with the system root taken off as well,
// since launchd property lists under the root speak of "/Applications/...".
std::vector<std::string> appPathForms(const std::optional<std::string>& appPath)
{
    std::vector<std::string> forms;
    if (!appPath)
        return forms;
    forms.push_back(*appPath);
    if (auto stripped = Paths::strippingRoot(*appPath); stripped && *stripped != *appPath)
        forms.push_back(*stripped);
    return forms;
}

std::optional<Verdict> matchLaunchd(const std::string& fullPath, const SearchTerms& terms)
{
    auto plist = Plist::readFile(fullPath, kMaxLaunchdPlistBytes);
    if (!plist || !plist->isDictionary())
        return std::nullopt;
    std::vector<std::string> programs;
    if (auto p = plist->string("Program"))
        programs.push_back(*p);
    if (auto p = plist->string("BundleProgram"))
        programs.push_back(*p);
    // All the arguments are looked at, not just the first, because an interpreter may come before
    // the real program: "/bin/sh", "/Applications/Foo.app/run.sh" still points into Foo.app. One
    // argument that is not a text discards the whole list.
    if (const PlistValue* args = plist->get("ProgramArguments"); args && args->asArray()) {
        std::vector<std::string> texts;
        bool allTexts = true;
        for (const PlistValue& a : *args->asArray()) {
            if (auto t = a.asString())
                texts.push_back(*t);
            else
                allTexts = false;
        }
        if (allTexts)
            programs.insert(programs.end(), texts.begin(), texts.end());
    }
    // The slash added to the application's path keeps "/Applications/Foo.app" from matching a
    // program in "/Applications/Foo.app2/".
    for (const std::string& app : appPathForms(terms.appPath))
        for (const std::string& program : programs)
            if (startsWith(program, app + "/"))
                return Verdict {Confidence::high, LKey("Executa um programa de dentro do app")};

    if (const PlistValue* assoc = plist->get("AssociatedBundleIdentifiers"); assoc && assoc->asArray()) {
        std::vector<std::string> associated;
        for (const PlistValue& a : *assoc->asArray()) {
            auto t = a.asString();
            if (!t)
                return std::nullopt;  // not a list of texts
            associated.push_back(Unicode::lowercased(*t));
        }
        for (const std::string& id : terms.ids)
            if (std::find(associated.begin(), associated.end(), Unicode::lowercased(id)) != associated.end())
                return Verdict {Confidence::high, LKey("Associado ao app")};
    }
    return std::nullopt;
}

// The verdict on one folder entry; `terms.names` are already the filtered name terms.
std::optional<Verdict> match(const std::string& name, const std::string& fullPath, Kind kind, const SearchTerms& terms)
{
    // The tests run from the strongest evidence to the weakest and the first hit ends them, so an
    // entry matching both by identifier and by name is reported with high confidence.
    for (const std::string& id : terms.ids)
        if (matchesIdentifier(name, id))
            return Verdict {Confidence::high, L("Identificador %@", id)};

    // A launchd list that says nothing about the application is not rejected; its name is still
    // compared below.
    if (kind == Kind::launchd)
        if (auto v = matchLaunchd(fullPath, terms))
            return v;

    // The name is compared with and without its extension: "Foo.plist" meets the term "Foo" by its
    // stem, while an entry "Node.js" meets the term "Node.js" only as a whole.
    const std::string key = normalizedKey(name);
    const std::string stemKey = normalizedKey(PathText::deletingExtension(name));
    const std::string lowerName = Unicode::nfc(Unicode::lowercased(name));
    for (const std::string& n : terms.names) {
        const std::string nameKey = normalizedKey(n);
        if (stemKey == nameKey || key == nameKey)
            return Verdict {Confidence::medium, L("Nome \"%@\"", n)};
        // Crash reports carry more text after the program's name, so a beginning is enough here,
        // but only up to a separator: for the term "Foo", "Foo-1.ips" matches and "Foobar-1.ips"
        // does not.
        if (kind == Kind::diagnostic) {
            const std::string lowerTerm = Unicode::nfc(Unicode::lowercased(n));
            for (const char* sep : {"_", "-", "."})
                if (startsWith(lowerName, lowerTerm + sep))
                    return Verdict {Confidence::high, L("Relatório de falha de %@", n)};
        }
    }

    // The dot belongs to the test, so a team identifier matches only as a complete first
    // component. An empty one would otherwise match any name starting with a dot.
    if (kind == Kind::groupContainers && terms.teamID && !terms.teamID->empty()
        && startsWith(name, *terms.teamID + ".")) {
        // Asked only once a folder has matched, since the answer may be costly. With no function
        // to ask, the team counts as shared, which gives the lower confidence.
        if (!terms.teamIsShared || terms.teamIsShared())
            return Verdict {Confidence::low, L("Mesmo desenvolvedor (Team ID %@), usado por outro app", *terms.teamID)};
        return Verdict {Confidence::medium, L("Mesmo desenvolvedor (Team ID %@)", *terms.teamID)};
    }
    return std::nullopt;
}

// The found items by path, in the order they were first found.
class Found {
public:
    bool holds(const std::string& path) const { return m_index.count(path) != 0; }

    void offer(const std::string& path, const std::string& label, const std::string& entry, const Verdict& v)
    {
        auto it = m_index.find(path);
        // For a path offered twice the higher confidence wins, and on a tie the first verdict
        // stays.
        if (it != m_index.end() && m_items[it->second]->confidence >= v.confidence)
            return;
        // Medium matches rest on a name alone, so a key of three characters is listed but left
        // unchecked; from four on it is checked in advance. Low confidence is never checked in
        // advance.
        const bool selected = v.confidence == Confidence::high
            || (v.confidence == Confidence::medium && characterCount(normalizedKey(entry)) >= 4);
        auto item = std::make_shared<FoundItem>(path, label, v.reason, v.confidence, selected);
        if (it != m_index.end()) {
            // The better item takes the old one's slot, so the index stays valid and the order of
            // discovery is kept.
            m_items[it->second] = std::move(item);
        } else {
            m_index.emplace(path, m_items.size());
            m_items.push_back(std::move(item));
        }
    }

    const std::vector<FoundItemRef>& items() const { return m_items; }

private:
    std::unordered_map<std::string, size_t> m_index;
    std::vector<FoundItemRef> m_items;
};

// A folder of the table, or one that holds a folder of the table: it is searched (or is on the way to
// one that is) and must never be reported, whatever its name.
bool holdsTableFolder(const std::string& path)
{
    // The table's folder is the first argument: the question is whether it lies in the given path,
    // not the reverse.
    for (const Location& row : locations())
        if (PathText::isInside(row.path, path))
            return true;
    return false;
}

// Entries that are not matched: OpenCore Legacy Patcher files, restricted items, and what lies inside
// the application itself.
bool isExcluded(const std::string& full, const std::optional<std::string>& appPath)
{
    if (Protection::isOCLPRelated(full) || Protection::isSIPRestricted(full))
        return true;
    return appPath && PathText::isInside(full, *appPath);
}

}  // namespace

// Candidates are lower-cased before they are compared with these, so each prefix must be
// lower-case. The closing dot keeps "com.apple." from covering "com.applesauce.editor".
const std::vector<std::string>& systemPrefixes()
{
    static const std::vector<std::string> prefixes = {
        "com.apple.", "apple.", "group.com.apple.", "groups.com.apple.", "systemgroup.com.apple.", "is.workflow.",
        "com.openssh.", "org.cups.", "org.openbsd.", "org.ntp.", "homebrew.", "org.macports.", "com.dortania.",
    };
    return prefixes;
}

// Looks for the identifier as a whole run of components. For "com.foo.bar", the names
// "com.foo.bar.plist", "group.com.foo.bar" and "ABCDE12345.com.foo.bar" match; "com.foo.barista"
// and "my.com.foo.bar" do not. Case and Unicode composition make no difference.
bool matchesIdentifier(const std::string& name, const std::string& id)
{
    const std::string n = Unicode::nfc(Unicode::lowercased(name));
    const std::string i = Unicode::nfc(Unicode::lowercased(id));
    // An identifier without a dot is a plain word and would match far too much, so it matches
    // nothing.
    if (i.empty() || i.find('.') == std::string::npos || n.empty())
        return false;
    for (size_t at = n.find(i); at != std::string::npos; at = n.find(i, at + 1)) {
        const std::string before = n.substr(0, at);
        bool beforeOK = before.empty() || before == "group.";
        if (!beforeOK) {
            const std::u32string chars = Unicode::scalars(before);
            // Ten letters or digits and a dot make 11 scalars, with the dot at index 10: the form
            // of a team identifier in front of the name.
            beforeOK = chars.size() == 11 && chars[10] == U'.'
                && std::all_of(chars.begin(), chars.begin() + 10, [](char32_t c) { return Unicode::isAlphanumeric(c); });
        }
        if (!beforeOK)
            continue;
        // What follows must be the end of the name or a separator. The end is tested first, which
        // keeps the index within the text.
        const size_t end = at + i.size();
        if (end == n.size() || n[end] == '.' || n[end] == '-' || n[end] == '_' || n[end] == ' ')
            return true;
    }
    return false;
}

// Keeps only the topmost of nested items, because removing a folder takes its contents along: of
// "/L/Foo" and "/L/Foo/Cache" only the first remains.
std::vector<FoundItemRef> dedupe(const std::vector<FoundItemRef>& items)
{
    std::unordered_set<std::string> paths;
    for (const auto& item : items)
        paths.insert(item->path);
    std::vector<FoundItemRef> kept;
    for (const auto& item : items) {
        bool underAnother = false;
        // Starts at the parent, so that an item does not count as its own ancestor, and ends when
        // only "/" or nothing is left.
        for (std::string p = PathText::deletingLastComponent(item->path); p.size() >= 2;
             p = PathText::deletingLastComponent(p)) {
            if (paths.count(p)) {
                underAnother = true;
                break;
            }
        }
        if (!underAnother)
            kept.push_back(item);
    }
    // Highest confidence first, then by path. The preselected items from find thus tend to stand
    // near the top.
    std::stable_sort(kept.begin(), kept.end(), [](const FoundItemRef& a, const FoundItemRef& b) {
        if (a->confidence != b->confidence)
            return a->confidence > b->confidence;
        return Unicode::localizedCaseInsensitiveCompare(a->path, b->path) < 0;
    });
    return kept;
}

std::vector<FoundItemRef> find(const SearchTerms& terms)
{
    const std::optional<std::string> vendor = terms.vendorKey();
    // Only the names are filtered, and on a copy. The identifiers, the team and its callback pass
    // through unchanged.
    SearchTerms filtered = terms;
    filtered.names.clear();
    for (const std::string& n : terms.names) {
        const std::string key = normalizedKey(n);
        // Very short or generic names would hit unrelated files, so they are dropped here once
        // instead of in each match. An application named "Helper" is then found by its identifiers
        // and team only.
        if (characterCount(key) >= 3 && !genericNames().count(key))
            filtered.names.push_back(n);
    }

    Found found;
    for (const Location& row : locations()) {
        for (const std::string& entry : listFolder(row.path)) {
            if (entry == ".DS_Store" || entry == ".localized")
                continue;
            const std::string full = PathText::appending(row.path, entry);
            // Skipped before both the match and the vendor step: reporting such a folder would
            // take other applications' files with it, and its contents have a row of their own.
            if (holdsTableFolder(full))
                continue;
            if (!isExcluded(full, terms.appPath))
                if (auto v = match(entry, full, row.kind, filtered))
                    found.offer(full, row.label, entry, *v);

            // A vendor's folder: its entries are matched one level down, as if they were in the row.
            if (row.kind != Kind::normal || !vendor || normalizedKey(entry) != *vendor || found.holds(full)
                || !isDirectory(full))
                continue;
            // Reached only when the vendor's folder was not itself reported; if it was, dedupe
            // would drop anything found inside. The label names the folder, so the user sees where
            // the item lies.
            const std::string label = L(row.label) + " \u203A " + entry;
            for (const std::string& sub : listFolder(full)) {
                const std::string subFull = PathText::appending(full, sub);
                if (holdsTableFolder(subFull) || isExcluded(subFull, terms.appPath))
                    continue;
                // Matched with the filtered names like the entries of the row, but this step is
                // not repeated: a vendor folder inside another is not opened.
                if (auto v = match(sub, subFull, Kind::normal, filtered))
                    found.offer(subFull, label, sub, *v);
            }
        }
    }
    return dedupe(found.items());
}

namespace {

// Only the text is folded to lower case, so the suffix must be passed in lower case.
bool endsWithIgnoringAsciiCase(const std::string& text, const std::string& suffix)
{
    if (text.size() < suffix.size())
        return false;
    for (size_t i = 0; i < suffix.size(); ++i) {
        char c = text[text.size() - suffix.size() + i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i])
            return false;
    }
    return true;
}

bool isHexOrDash(char32_t c)
{
    return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F') || c == U'-';
}

// The first two "."-components joined with "."; nothing when there are fewer than two.
std::optional<std::string> vendorOf(const std::string& lowerID)
{
    // Gives "com.foo" for "com.foo.bar". orphans uses it to tell whether another application of
    // the same vendor is installed.
    const std::vector<std::string> parts = Text::split(lowerID, '.', true);
    if (parts.size() < 2)
        return std::nullopt;
    return parts[0] + "." + parts[1];
}

// Whether something is there when the path is followed as launchd would start it: a symbolic link
// counts by what it leads to, so a dangling one is no program.
bool existsThroughLinks(const std::string& path)
{
    return FileStatus::following(path).identity.has_value();
}

bool existsAsFile(const std::string& path)
{
    // Programs named by launchd lists of the system speak of system paths: look below the system root too.
    return existsThroughLinks(path) || (!path.empty() && path[0] == '/' && existsThroughLinks(Paths::underRoot(path)));
}

// The installed identifiers (lower-cased) with every shorter identifier they extend, for telling in a
// few look-ups whether a candidate is installed, extends an installed identifier or is extended by one.
class InstalledIdentifiers {
public:
    // For "com.foo.bar" this stores the identifier itself, its shorter forms "com" and "com.foo",
    // and the vendor "com.foo". Everything is lower-cased here, so the look-ups expect lower-case
    // text.
    explicit InstalledIdentifiers(const std::set<std::string>& ids)
    {
        for (const std::string& id : ids) {
            const std::string lower = Unicode::lowercased(id);
            m_installed.insert(lower);
            if (auto vendor = vendorOf(lower))
                m_vendors.insert(*vendor);
            for (size_t dot = lower.find('.'); dot != std::string::npos; dot = lower.find('.', dot + 1))
                m_extended.insert(lower.substr(0, dot));
        }
    }

    bool installed(const std::string& lower) const { return m_installed.count(lower) != 0; }

    // `lower` extends an installed identifier ("x." + more) or an installed identifier extends it.
    bool related(const std::string& lower) const
    {
        // With "com.foo.bar" installed, "com.foo" is found here as a shorter form, and
        // "com.foo.bar.helper" below, when it is cut back to "com.foo.bar". "com.foo.baz" is found
        // by neither and shares only the vendor.
        if (m_extended.count(lower))
            return true;
        for (size_t dot = lower.find('.'); dot != std::string::npos; dot = lower.find('.', dot + 1))
            if (m_installed.count(lower.substr(0, dot)))
                return true;
        return false;
    }

    bool vendorInstalled(const std::string& vendor) const { return m_vendors.count(vendor) != 0; }

private:
    std::unordered_set<std::string> m_installed;
    std::unordered_set<std::string> m_extended;   // every "."-prefix of an installed identifier
    std::unordered_set<std::string> m_vendors;
};

// Whether a launchd list keeps its entry out of the report: it cannot be read, or its program is there,
// or it names a bundle program.
bool launchdJobKeepsEntry(const std::string& fullPath)
{
    auto plist = Plist::readFile(fullPath, kMaxLaunchdPlistBytes);
    // A list that cannot be read proves nothing about its program, so the entry is kept out of the
    // report.
    if (!plist || !plist->isDictionary())
        return true;
    std::optional<std::string> program = plist->string("Program");
    if (!program) {
        // Program takes precedence; without it, the first argument names the program. The
        // arguments count only when the list is not empty and holds nothing but texts.
        if (const PlistValue* args = plist->get("ProgramArguments"); args && args->asArray() && !args->asArray()->empty()) {
            const auto& list = *args->asArray();
            if (std::all_of(list.begin(), list.end(), [](const PlistValue& v) { return v.asString().has_value(); }))
                program = list.front().asString();
        }
    }
    if (program)
        return existsAsFile(*program);
    // The mere presence of the key is enough; its value is not looked up. A list that names no
    // program in any of these ways does not protect its entry.
    return plist->get("BundleProgram") != nullptr;
}

}  // namespace

// Peels a file name down to the identifier inside it and gives nothing when the rest does not look
// like one. "ABCDE12345.com.foo.Bar.plist" loses its ending, then its first 11 characters, and
// gives "com.foo.Bar". The case is kept, because the result is shown and looked up as found.
std::optional<std::string> candidateIdentifier(const std::string& name, bool byHost)
{
    std::string text = name;
    for (const char* suffix : {".plist", ".savedstate", ".binarycookies", ".bom", ".log", ".sfl2", ".sfl3", ".lockfile"}) {
        const std::string s = suffix;
        if (endsWithIgnoringAsciiCase(text, s))
            text.erase(text.size() - s.size());
    }
    std::u32string chars = Unicode::scalars(text);
    if (byHost) {
        const size_t dot = chars.rfind(U'.');
        if (dot != std::u32string::npos) {
            const std::u32string tail = chars.substr(dot + 1);
            // Per-host files end in a machine identifier. In "com.foo.bar.0123456789AB" the last
            // part has 12 hexadecimal digits and is cut off; a shorter one such as "cafe" stays,
            // as it may be a real component.
            if (tail.size() >= 12 && std::all_of(tail.begin(), tail.end(), isHexOrDash))
                chars.erase(dot);
        }
    }
    // More than 11 characters are required, so that something is left once the ten and their dot
    // are gone.
    if (chars.size() > 11 && chars[10] == U'.'
        && std::all_of(chars.begin(), chars.begin() + 10, [](char32_t c) { return Unicode::isAlphanumeric(c); }))
        chars.erase(0, 11);
    text = Unicode::utf8(chars);
    const std::string lower = Unicode::lowercased(text);
    // Comes after the team prefix, so "ABCDE12345.group.com.foo.bar" loses both. The test uses the
    // lower-case copy while the cut is made in the text that keeps its case.
    for (const char* prefix : {"systemgroup.", "groups.", "group."}) {
        if (startsWith(lower, prefix)) {
            text.erase(0, std::string(prefix).size());
            break;
        }
    }

    const std::vector<std::string> parts = Text::split(text, '.', true);
    // At least three components are asked for, so "com.foo" or a plain file name like "notes.txt"
    // is no candidate.
    if (parts.size() < 3 || parts.size() > 8)
        return std::nullopt;
    for (const std::string& part : parts) {
        // Two dots in a row, or one at either end, leave an empty component and rule the name out.
        if (part.empty())
            return std::nullopt;
        bool valid = true;
        for (char32_t c : Unicode::scalars(part, &valid))
            if (!Unicode::isAlphanumeric(c) && c != U'-' && c != U'_')
                return std::nullopt;
        if (!valid)
            return std::nullopt;
    }
    const std::u32string first = Unicode::scalars(parts[0]);
    // The first component must resemble a reversed domain's start: "com" passes, while "1.2.3"
    // fails because "1" is too short and no letter.
    if (first.size() < 2 || first.size() > 12 || !Unicode::isLetter(first[0]))
        return std::nullopt;
    return text;
}

// Each test below can only drop an entry, and what passes them all is reported. The tests on names
// come first; asking the desktop and reading a launchd list come late, so they are spent on few
// entries.
std::vector<FoundItemRef> orphans(const std::set<std::string>& installedIDs)
{
    const InstalledIdentifiers installed(installedIDs);
    const std::string own = Unicode::lowercased(Protection::ownBundleID());
    ApplicationLookup lookup;
    std::unordered_map<std::string, bool> resolvable;  // candidate as found -> the desktop knows it

    std::vector<FoundItemRef> items;
    for (const Location& row : locations()) {
        if (!row.orphanScan)
            continue;
        // "/ByHost" has 7 characters. Only in such folders is a machine identifier cut from the
        // name.
        const bool byHost = row.path.size() >= 7 && row.path.compare(row.path.size() - 7, 7, "/ByHost") == 0;
        for (const std::string& entry : listFolder(row.path)) {
            const std::string full = PathText::appending(row.path, entry);
            const auto candidate = candidateIdentifier(entry, byHost);
            if (!candidate)
                continue;
            const std::string lowerEntry = Unicode::lowercased(entry);
            // Searched anywhere in the entry and not just at its start, so a system identifier
            // behind some other prefix is caught as well.
            if (lowerEntry.find("com.apple.") != std::string::npos || lowerEntry.find("is.workflow.") != std::string::npos)
                continue;
            const std::string lower = Unicode::lowercased(*candidate);
            const auto& prefixes = systemPrefixes();
            if (std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& p) { return startsWith(lower, p); }))
                continue;
            if (startsWith(lower, own))
                continue;
            if (Protection::isOCLPRelated(full) || Protection::isSIPRestricted(full))
                continue;
            // An extension of an installed identifier, such as a helper's, counts as belonging to
            // it and is no orphan.
            if (installed.installed(lower) || installed.related(lower))
                continue;
            // The same identifier often turns up in several folders, so the answer is kept for the
            // whole run and the desktop is asked once for each spelling.
            auto known = resolvable.find(*candidate);
            if (known == resolvable.end())
                known = resolvable.emplace(*candidate, lookup.urlForApplication(*candidate).has_value()).first;
            if (known->second)
                continue;
            if (row.kind == Kind::launchd && launchdJobKeepsEntry(full))
                continue;
            // A folder of the table (or one holding one) is never a leftover, whatever its name.
            if (holdsTableFolder(full))
                continue;

            const auto vendor = vendorOf(lower);
            // With "com.foo.bar" installed, a leftover of "com.foo.baz" may be shared by the
            // vendor's applications, so it gets low confidence and a reason that asks the user to
            // check. No orphan is preselected, whichever level it gets.
            const bool vendorInstalled = vendor && installed.vendorInstalled(*vendor);
            items.push_back(std::make_shared<FoundItem>(
                full, row.label,
                vendorInstalled ? std::string(LKey("Fabricante tem outro app instalado — verifique"))
                                : L("App %@ não encontrado", *candidate),
                vendorInstalled ? Confidence::low : Confidence::medium, false));
        }
    }
    return dedupe(items);
}

}  // namespace LeftoverFinder
