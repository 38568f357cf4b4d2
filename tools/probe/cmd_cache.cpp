// Probe commands for the cache cleaner: the target table, the cache scan and the after-clean steps.

#include "Probe.h"
#include "cleaning/CacheCleaner.h"
#include "removal/AppCatalog.h"

namespace {

// Rows for a group's items; cacheScan() uses it for the ordinary items and for the cookie files,
// so both lists have the same fields.
JsonValue itemsJson(const std::vector<FoundItemRef>& items)
{
    JsonValue out = JsonValue::array();
    for (const FoundItemRef& item : items) {
        JsonValue row = JsonValue::object();
        row.set("path", JsonValue::string(item->path));
        row.set("name", JsonValue::string(item->name()));
        row.set("location", JsonValue::string(item->location));
        row.set("reason", JsonValue::string(item->reason));
        // A constant, not read from the item.
        row.set("confidence", JsonValue::string("high"));
        row.set("selected", JsonValue::boolean(item->selected()));
        row.set("isAppBundle", JsonValue::boolean(item->isAppBundle));
        // An unknown size is written as null, which keeps it apart from a real size of 0.
        const auto size = item->size();
        row.set("size", size ? JsonValue::integer(*size) : JsonValue::null());
        out.push(std::move(row));
    }
    return out;
}

JsonValue optionalInteger(const std::optional<int64_t>& value)
{
    return value ? JsonValue::integer(*value) : JsonValue::null();
}

// Prints the table as it is built in, without looking at the disk for the paths it names.
int cacheTargets(const Probe::Args& args)
{
    if (!args.empty())
        return Probe::usageError("cache-targets", "no arguments expected");
    JsonValue out = JsonValue::array();
    for (const CacheCleaner::Target& target : CacheCleaner::targets()) {
        JsonValue row = JsonValue::object();
        row.set("name", JsonValue::string(target.name));
        row.set("bundleIDs", Probe::texts(target.bundleIDs));
        row.set("category", JsonValue::string(target.category));
        row.set("paths", Probe::texts(target.paths));
        row.set("cookies", Probe::texts(target.cookies));
        out.push(std::move(row));
    }
    return Probe::print(out);
}

// Starts from the current places and lets each flag replace one of them, so a scan can run against
// prepared folders and a fixed time. A flag given twice keeps its last value.
int cacheScan(const Probe::Args& args)
{
    const char* usage = "cache-scan [--tmp DIR] [--cache-dir DIR] [--now EPOCH]";
    CacheCleaner::Places places = CacheCleaner::Places::current();
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& flag = args[i];
        // Checked before the value, so an unknown flag at the end is reported as unknown and not
        // as lacking a value.
        if (flag != "--tmp" && flag != "--cache-dir" && flag != "--now")
            return Probe::usageError(usage, "unknown argument: " + flag);
        if (i + 1 >= args.size())
            return Probe::usageError(usage, flag + " needs a value");
        // Takes the next argument whatever it looks like: in "--tmp --now" the value is "--now",
        // which then fails as a folder path.
        const std::string& value = args[++i];
        if (flag == "--now") {
            const auto now = Probe::parseInteger(value);
            if (!now)
                return Probe::usageError(usage, "--now takes whole seconds since 1970");
            places.now = *now;
        } else if (value.empty() || value[0] != '/') {
            return Probe::usageError(usage, flag + " takes an absolute folder path");
        } else if (flag == "--tmp") {
            places.tempDir = value;
        } else {
            places.cacheDir = value;
        }
    }
    JsonValue out = JsonValue::array();
    // The installed applications are scanned afresh for each run and handed to the cache scan
    // together with the places.
    for (const CacheGroupRef& group : CacheCleaner::scan(AppCatalog::scan(), places)) {
        JsonValue row = JsonValue::object();
        row.set("name", JsonValue::string(group->name));
        row.set("bundleIDs", Probe::texts(group->bundleIDs));
        row.set("category", JsonValue::string(group->category));
        row.set("items", itemsJson(group->items));
        row.set("cookieItems", itemsJson(group->cookieItems));
        row.set("selected", JsonValue::boolean(group->selected));
        row.set("includeCookies", JsonValue::boolean(group->includeCookies));
        // Null when the group carries no size, like the items' own sizes.
        row.set("size", optionalInteger(group->size));
        row.set("cookieSize", optionalInteger(group->cookieSize));
        row.set("symbol", Probe::optionalText(group->symbol));
        row.set("detail", Probe::optionalText(group->detail));
        row.set("afterClean", group->afterClean ? JsonValue::string(CacheCleaner::afterCleanName(*group->afterClean))
                                                : JsonValue::null());
        row.set("hasCookies", JsonValue::boolean(group->hasCookies()));
        out.push(std::move(row));
    }
    return Probe::print(out);
}

// Runs the named steps for real unless --dry-run is given, which may stand anywhere among the
// arguments. The commands are listed in both cases.
int afterClean(const Probe::Args& args)
{
    const char* usage = "after-clean [--dry-run] recents|thumbnails...";
    bool dryRun = false;
    // A set, so a step named twice, or once by each of its two names, counts once. The order of
    // the arguments is lost: "thumbnails recents" and "recents thumbnails" give the same commands.
    std::set<CacheCleaner::AfterClean> steps;
    for (const std::string& arg : args) {
        if (arg == "--dry-run")
            dryRun = true;
        else if (arg == "recents" || arg == "restartRecents")
            steps.insert(CacheCleaner::AfterClean::restartRecents);
        else if (arg == "thumbnails" || arg == "resetThumbnails")
            steps.insert(CacheCleaner::AfterClean::resetThumbnails);
        else
            return Probe::usageError(usage, "unknown argument: " + arg);
    }
    // Also reached by "--dry-run" alone, which names no step.
    if (steps.empty())
        return Probe::usageError(usage, "name at least one step");
    JsonValue out = JsonValue::object();
    JsonValue commands = JsonValue::array();
    for (const auto& argv : CacheCleaner::finishCommands(steps))
        commands.push(Probe::texts(argv));
    out.set("commands", std::move(commands));
    out.set("timeoutSeconds", JsonValue::integer(CacheCleaner::kAfterCleanTimeout.count()));
    out.set("ran", JsonValue::boolean(!dryRun));
    // The steps run before anything is printed, so the JSON appears only after finish() has
    // returned.
    if (!dryRun)
        CacheCleaner::finish(steps);
    return Probe::print(out);
}

// Constructing these objects at program start puts the commands into the table; no other code here
// refers to them. The usage texts are repeated inside the handlers for their error messages, so a
// new flag has to be added in both places.
const Probe::Registrar registrars[] = {
    Probe::Registrar({"cache-targets", "cache-targets", "the cache cleaner's table of known applications, every field",
                      cacheTargets}),
    Probe::Registrar({"cache-scan", "cache-scan [--tmp DIR] [--cache-dir DIR] [--now EPOCH]",
                      "the cache groups the caches pane would show, with their items and cookie files", cacheScan}),
    Probe::Registrar({"after-clean", "after-clean [--dry-run] recents|thumbnails...",
                      "the follow-up commands after a clean, in order (--dry-run: only listed)", afterClean}),
};

}  // namespace
