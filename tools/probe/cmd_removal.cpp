// Probe commands for the application catalogue, the leftover finder, running applications, the removal
// engine and the Trash.

#include "Probe.h"
#include "text/Localization.h"
#include "platform/RunningApps.h"
#include "platform/Unicode.h"
#include "platform/Trash.h"
#include "removal/AppCatalog.h"
#include "removal/CodeSigning.h"
#include "removal/LeftoverFinder.h"
#include "removal/Remover.h"
#include "ui/FileSize.h"

#include <set>

namespace {

// Drives the uninstall logic from a shell: it lists applications, searches for what they leave
// behind, moves paths to the Trash and shows what the Trash holds. The searches turn an
// application or typed words into SearchTerms, hand them to LeftoverFinder and print the found
// items through one shared function. The catalogue scan feeds the catalog listing, the set of
// installed identifiers for the orphan search, and the check whether a team identifier is shared.
// Only the remove command quits applications and moves files, and it does so after all its
// arguments have been accepted.
const char* confidenceName(Confidence c)
{
    switch (c) {
    case Confidence::low: return "low";
    case Confidence::medium: return "medium";
    case Confidence::high: return "high";
    }
    return "low";
}

// Found items in the finder's order; `measure` adds each item's allocated size.
JsonValue itemsJson(const std::vector<FoundItemRef>& found, bool measure)
{
    JsonValue items = JsonValue::array();
    for (const auto& item : found) {
        JsonValue row = JsonValue::object();
        row.set("path", JsonValue::string(item->path));
        row.set("name", JsonValue::string(item->name()));
        row.set("location", JsonValue::string(item->location));
        row.set("reason", JsonValue::string(item->reason));
        row.set("confidence", JsonValue::string(confidenceName(item->confidence)));
        // The selection is read at this moment, so a caller that wants to change it must do so
        // before building the JSON.
        row.set("selected", JsonValue::boolean(item->selected()));
        row.set("isAppBundle", JsonValue::boolean(item->isAppBundle));
        row.set("needsAdmin", JsonValue::boolean(item->needsAdmin()));
        // Without measuring, the size key is left out rather than set to 0. Measuring a folder
        // means adding up its contents, which can take far longer than finding it.
        if (measure)
            row.set("size", JsonValue::integer(FileSize::of(item->path)));
        // The raw location and reason above are localization keys and stay the same in every
        // language; these two follow the active one.
        row.set("locationText", JsonValue::string(L(item->location)));
        row.set("reasonText", JsonValue::string(L(item->reason)));
        items.push(std::move(row));
    }
    return items;
}

JsonValue appJson(const InstalledApp& app)
{
    JsonValue row = JsonValue::object();
    row.set("path", JsonValue::string(app.path()));
    row.set("name", JsonValue::string(app.name));
    row.set("displayNames", Probe::texts(app.displayNames));
    row.set("bundleID", Probe::optionalText(app.bundleID));
    row.set("version", JsonValue::string(app.version));
    row.set("isProtected", JsonValue::boolean(app.isProtected));
    row.set("protectionReason", Probe::optionalText(app.protectionReason));
    row.set("isOCLP", JsonValue::boolean(app.isOCLP));
    // The size is measured for each application, so a full catalog run takes time in proportion to
    // what is installed.
    row.set("size", JsonValue::integer(FileSize::of(app.path())));
    row.set("teamID", Probe::optionalText(app.teamID()));
    row.set("nestedIDs", Probe::texts(app.nestedIDs()));
    return row;
}

int catalog(const Probe::Args& args)
{
    if (!args.empty())
        return Probe::usageError("catalog", "no arguments expected");
    JsonValue out = JsonValue::array();
    for (const auto& app : AppCatalog::scan())
        out.push(appJson(*app));
    return Probe::print(out);
}

int teamID(const Probe::Args& args)
{
    if (args.empty())
        return Probe::usageError("team-id FILE...", "no file given");
    JsonValue out = JsonValue::array();
    for (const auto& path : args) {
        JsonValue row = JsonValue::object();
        row.set("path", JsonValue::string(path));
        // The executable is printed beside the team so a reader can see which binary a bundle
        // resolves to. Either may be null without affecting the other.
        row.set("executable", Probe::optionalText(CodeSigning::mainExecutable(path)));
        row.set("teamID", Probe::optionalText(CodeSigning::teamID(path)));
        out.push(std::move(row));
    }
    return Probe::print(out);
}

// The terms the uninstall tab builds for an application.
SearchTerms termsForApp(const InstalledAppRef& app)
{
    SearchTerms terms;
    // The application's own identifier goes first, followed by those nested in its bundle. Without
    // an identifier of its own the nested ones are not used either, and the search rests on names,
    // team and path.
    if (app->bundleID) {
        terms.ids.push_back(*app->bundleID);
        for (const auto& id : app->nestedIDs())
            terms.ids.push_back(id);
    }
    terms.names = app->displayNames;
    terms.teamID = app->teamID();
    terms.appPath = app->path();
    // The team and path are copied because the lambda outlives this function inside the returned
    // terms.
    const std::optional<std::string> team = terms.teamID;
    const std::string path = app->path();
    // Answered at most once per search, as the uninstall tab does.
    auto answer = std::make_shared<std::optional<bool>>();
    // The answer sits behind a shared pointer, so copies of the terms share it and the catalogue
    // is not scanned again for each copy. The scan runs only if the finder asks.
    terms.teamIsShared = [team, path, answer] {
        // This tests whether an answer exists, not whether it is true: a stored false also skips
        // the scan.
        if (!*answer) {
            *answer = false;
            // The application's own path is left out, as it would otherwise match its own team.
            // With A.app and B.app both signed by one team, asking for A finds B and gives true.
            for (const auto& other : AppCatalog::scan())
                if (other->path() != path && other->teamID() == team)
                    *answer = true;
        }
        return **answer;
    };
    return terms;
}

int leftovers(const Probe::Args& args)
{
    const std::string usage = "leftovers --app BUNDLE_PATH | leftovers [--name TEXT]... [--id ID]...";
    std::optional<std::string> appPath;
    SearchTerms terms;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // The option name is checked before its value, so a misspelt last argument is reported as
        // unknown and not as lacking a value.
        if (a != "--app" && a != "--name" && a != "--id")
            return Probe::usageError(usage, "unknown argument: " + a);
        if (i + 1 >= args.size())
            return Probe::usageError(usage, a + " needs a value");
        // The value is taken as it stands, even when it looks like an option: "--name --id"
        // searches for the text "--id".
        const std::string& value = args[++i];
        if (a == "--app")
            appPath = value;
        else if (a == "--name")
            terms.names.push_back(value);
        else
            terms.ids.push_back(value);
    }
    // The terms of --app replace the whole structure below, so names or identifiers given beside
    // it would be lost without notice. Refusing the mix prevents that.
    if (appPath && (!terms.names.empty() || !terms.ids.empty()))
        return Probe::usageError(usage, "--app cannot be combined with --name or --id");
    if (!appPath && terms.names.empty() && terms.ids.empty())
        return Probe::usageError(usage, "give --app, --name or --id");
    if (appPath)
        terms = termsForApp(AppCatalog::make(*appPath));

    // The terms are printed with the results so it is clear what was searched for, above all with
    // --app, where they are derived from the bundle.
    JsonValue termsJson = JsonValue::object();
    termsJson.set("ids", Probe::texts(terms.ids));
    termsJson.set("names", Probe::texts(terms.names));
    termsJson.set("teamID", Probe::optionalText(terms.teamID));
    termsJson.set("appPath", Probe::optionalText(terms.appPath));
    termsJson.set("vendorKey", Probe::optionalText(terms.vendorKey()));

    JsonValue out = JsonValue::object();
    out.set("terms", std::move(termsJson));
    // Sizes are not measured here, unlike in the orphans command.
    out.set("items", itemsJson(LeftoverFinder::find(terms), false));
    return Probe::print(out);
}

int orphans(const Probe::Args& args)
{
    const std::string usage = "orphans [--term TEXT]";
    if (args.empty()) {
        // A set drops identifiers that several applications share and gives the printed list a
        // stable sorted order.
        std::set<std::string> installed;
        for (const auto& app : AppCatalog::scan()) {
            if (app->bundleID)
                installed.insert(*app->bundleID);
            // Nested identifiers count as installed even when the application has none of its own,
            // so files of its helpers are not reported as orphans.
            for (const auto& id : app->nestedIDs())
                installed.insert(id);
        }
        JsonValue out = JsonValue::object();
        out.set("installedIDs", Probe::texts({installed.begin(), installed.end()}));
        out.set("items", itemsJson(LeftoverFinder::orphans(installed), true));
        return Probe::print(out);
    }
    // Only the exact form with --term and one value gets past this point; a term of several words
    // must be quoted.
    if (args.size() != 2 || args[0] != "--term")
        return Probe::usageError(usage);
    // As the orphan tab searches: the term trimmed; with a dot and no space it is an identifier.
    std::string term = args[1];
    const char* space = " \t\n\r\f\v";
    // For a blank term the search returns npos and everything is erased. The next line then
    // computes npos + 1, which wraps to 0, and erases from an already empty string. The length
    // check below refuses the result.
    term.erase(0, term.find_first_not_of(space));
    term.erase(term.find_last_not_of(space) + 1);
    // Characters are counted as Unicode scalars, not bytes: "éa" takes three bytes in UTF-8 but
    // counts as two and is refused.
    if (Unicode::scalars(term).size() < 3)
        return Probe::usageError(usage, "the term needs at least 3 characters");
    SearchTerms terms;
    // "com.example.tool" is searched as an identifier, while "Tool 2.1" has a space and is
    // searched as a name.
    if (term.find('.') != std::string::npos && term.find(' ') == std::string::npos)
        terms.ids = {term};
    else
        terms.names = {term};
    auto found = LeftoverFinder::find(terms);
    // The references point to the items themselves, so this clears the selection that itemsJson
    // reads afterwards.
    for (const auto& item : found)
        item->setSelected(false);
    JsonValue out = JsonValue::object();
    out.set("term", JsonValue::string(term));
    // Exactly one of the two lists was filled above, so empty identifiers mean a search by name.
    out.set("searchedBy", JsonValue::string(terms.ids.empty() ? "name" : "id"));
    out.set("items", itemsJson(found, true));
    return Probe::print(out);
}

int runningApps(const Probe::Args& args)
{
    if (!args.empty())
        return Probe::usageError("running-apps", "no arguments expected");
    JsonValue out = JsonValue::array();
    for (const auto& app : RunningApps::list()) {
        JsonValue row = JsonValue::object();
        row.set("pid", JsonValue::integer(app.process.pid));
        // The pid alone can be reused by a later process; together with the start time it
        // identifies this one.
        row.set("startTime", JsonValue::integer(static_cast<int64_t>(app.process.startTime)));
        row.set("executable", JsonValue::string(app.executable));
        row.set("bundlePath", JsonValue::string(app.bundlePath));
        row.set("bundleIdentifier", Probe::optionalText(app.bundleIdentifier));
        row.set("uiElement", JsonValue::boolean(app.uiElement));
        row.set("backgroundOnly", JsonValue::boolean(app.backgroundOnly));
        out.push(std::move(row));
    }
    return Probe::print(out);
}

int remove(const Probe::Args& args)
{
    const std::string usage = "remove [--allow-oclp] [--terminate ID]... PATH...";
    bool allowOCLP = false;
    std::vector<std::string> terminate;
    std::vector<FoundItemRef> items;
    for (size_t i = 0; i < args.size(); ++i) {
        // Options count only before the first path. In "remove /a --terminate com.example.tool"
        // all three arguments are taken as paths and nothing is terminated, so the order matters
        // here more than in a command that only lists.
        if (items.empty() && args[i] == "--allow-oclp") {
            allowOCLP = true;
        } else if (items.empty() && args[i] == "--terminate") {
            if (i + 1 >= args.size())
                return Probe::usageError(usage, "--terminate needs a bundle identifier");
            terminate.push_back(args[++i]);
        } else {
            // Sizes measured beforehand, as the item lists do, so the freed bytes are known.
            auto item = std::make_shared<FoundItem>(args[i], "", "", Confidence::high, true);
            // A missing path is still passed on, without a size, so the remover decides how to
            // report it.
            if (pathExists(args[i]))
                item->setSize(FileSize::of(args[i]));
            items.push_back(std::move(item));
        }
    }
    if (items.empty())
        return Probe::usageError(usage, "no path given");
    // Parsing is complete by now, so a usage error means that no application was quit and no file
    // moved.
    const RemovalResult r = Remover::perform(items, terminate, allowOCLP);
    JsonValue failed = JsonValue::array();
    for (const auto& f : r.failed) {
        JsonValue row = JsonValue::object();
        row.set("path", JsonValue::string(f.path));
        row.set("reason", JsonValue::string(f.reason));
        row.set("reasonText", JsonValue::string(L(f.reason)));
        failed.push(std::move(row));
    }
    // Paths that could not be moved are listed under failed and do not change the exit code, so a
    // caller must look at that list and at adminCancelled.
    JsonValue out = JsonValue::object();
    out.set("trashed", Probe::texts(r.trashed));
    out.set("failed", std::move(failed));
    out.set("bytes", JsonValue::integer(r.bytes));
    out.set("adminCancelled", JsonValue::boolean(r.adminCancelled));
    out.set("ownerKept", Probe::texts(r.ownerKept));
    return Probe::print(out);
}

int trashList(const Probe::Args& args)
{
    if (!args.empty())
        return Probe::usageError("trash-list", "no arguments expected");
    JsonValue out = JsonValue::array();
    for (const auto& e : Trash::list()) {
        JsonValue row = JsonValue::object();
        row.set("name", JsonValue::string(e.name));
        row.set("originalPath", JsonValue::string(e.originalPath));
        row.set("deletionDate", JsonValue::string(e.deletionDate));
        row.set("trashedPath", JsonValue::string(e.filesPath));
        // An entry whose present field is false is still listed, so the number of rows need not
        // equal the number of items in the Trash.
        row.set("present", JsonValue::boolean(e.present));
        row.set("trashFolder", JsonValue::string(e.trashFolder));
        out.push(std::move(row));
    }
    return Probe::print(out);
}

// These usage texts repeat those in the functions, so both must change together. The terminate
// option takes bundle identifiers, not the pids that running-apps also prints.
const Probe::Registrar registrars[] = {
    Probe::Registrar({"orphans", "orphans [--term TEXT]",
                      "leftovers of applications no longer installed; with --term, the orphan tab's search by name or identifier",
                      orphans}),
    Probe::Registrar({"catalog", "catalog", "every installed application with all its fields", catalog}),
    Probe::Registrar({"team-id", "team-id FILE...", "code-signing team identifier of a bundle or Mach-O file", teamID}),
    Probe::Registrar({"leftovers", "leftovers --app BUNDLE_PATH | leftovers [--name TEXT]... [--id ID]...",
                      "what the leftover finder reports, in its order", leftovers}),
    Probe::Registrar({"running-apps", "running-apps", "running application processes of this user", runningApps}),
    Probe::Registrar({"remove", "remove [--allow-oclp] [--terminate ID]... PATH...",
                      "quits the applications, moves the paths to the Trash and prints the result", remove}),
    Probe::Registrar({"trash-list", "trash-list", "what the user's Trash holds, with original paths", trashList}),
};

}  // namespace
