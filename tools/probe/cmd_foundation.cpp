// Probe commands for paths, sizes, texts, languages and the protection rules.

#include "Probe.h"
#include "text/Localization.h"
#include "removal/FoundItem.h"
#include "removal/LeftoverFinder.h"
#include "removal/Protection.h"
#include "ui/Bytes.h"
#include "ui/FileSize.h"
#include "ui/NormalizedKey.h"

namespace {

// Exposes the rules and text helpers that the rest of the program builds on, one command for each,
// so their answers can be checked from a shell. Every command validates its arguments, calls the
// helper, and gathers the results in one JSON value that is printed at the end. A bad argument
// found midway therefore gives a usage error and no partial output. Commands taking several inputs
// print one row per input in the order given, and the table at the end binds each command name to
// its function.
int canRemove(const Probe::Args& args)
{
    const std::string usage = "can-remove [--allow-oclp] PATH...";
    bool allowOCLP = false;
    std::vector<std::string> paths;
    for (const auto& a : args) {
        // The flag counts only before the first path. In "can-remove /a --allow-oclp" the second
        // argument is judged as a path of that name, and allowOCLP stays false.
        if (a == "--allow-oclp" && paths.empty())
            allowOCLP = true;
        else
            paths.push_back(a);
    }
    if (paths.empty())
        return Probe::usageError(usage, "no path given");
    JsonValue out = JsonValue::array();
    for (const auto& p : paths) {
        const Protection::Verdict v = Protection::canRemove(p, allowOCLP);
        JsonValue row = JsonValue::object();
        row.set("path", JsonValue::string(p));
        // The verdict carries the path it was reached on, printed beside the given one so that any
        // difference between them shows.
        row.set("judgedPath", JsonValue::string(v.path));
        row.set("allowed", JsonValue::boolean(v.allowed));
        row.set("reason", Probe::optionalText(v.reason));
        // The reason is a localization key: the raw key stays the same in every language, while L
        // gives the text for the active one. Both are null when the verdict has no reason.
        row.set("reasonText", v.reason ? JsonValue::string(L(*v.reason)) : JsonValue::null());
        out.push(std::move(row));
    }
    return Probe::print(out);
}

int locations(const Probe::Args& args)
{
    if (!args.empty())
        return Probe::usageError("locations", "no arguments expected");
    JsonValue out = JsonValue::array();
    // Numbering starts at 1 and follows the finder's own order, so an index changes when a
    // location is inserted before it.
    int index = 1;
    for (const auto& l : LeftoverFinder::locations()) {
        JsonValue row = JsonValue::object();
        row.set("index", JsonValue::integer(index++));
        row.set("path", JsonValue::string(l.path));
        row.set("label", JsonValue::string(l.label));
        row.set("kind", JsonValue::string(LeftoverFinder::kindName(l.kind)));
        row.set("orphanScan", JsonValue::boolean(l.orphanScan));
        out.push(std::move(row));
    }
    return Probe::print(out);
}

int normalizedKeys(const Probe::Args& args)
{
    if (args.empty())
        return Probe::usageError("normalized-key TEXT...", "no text given");
    JsonValue out = JsonValue::array();
    // Each text is printed beside its key, so two spellings that should match can be compared in
    // one call.
    for (const auto& t : args)
        out.push(JsonValue::object().set("text", JsonValue::string(t)).set("key", JsonValue::string(normalizedKey(t))));
    return Probe::print(out);
}

int formatBytesCommand(const Probe::Args& args)
{
    const std::string usage = "format-bytes N...";
    if (args.empty())
        return Probe::usageError(usage, "no number given");
    JsonValue out = JsonValue::array();
    for (const auto& a : args) {
        // Only the number's form is checked here, not its sign, so a negative count goes on to
        // formatBytes.
        auto n = Probe::parseInteger(a);
        if (!n)
            return Probe::usageError(usage, "not a whole number of bytes: " + a);
        out.push(JsonValue::object().set("bytes", JsonValue::integer(*n)).set("text", JsonValue::string(formatBytes(*n))));
    }
    return Probe::print(out);
}

int fileSize(const Probe::Args& args)
{
    if (args.empty())
        return Probe::usageError("file-size PATH...", "no path given");
    JsonValue out = JsonValue::array();
    for (const auto& p : args) {
        // The size is taken once and used for both the number and its text, so the two agree even
        // if the folder is changing. A missing path is no usage error: it still gets a row, and
        // the exists field tells it apart.
        const int64_t size = FileSize::of(p);
        JsonValue row = JsonValue::object();
        row.set("path", JsonValue::string(p));
        row.set("size", JsonValue::integer(size));
        row.set("text", JsonValue::string(formatBytes(size)));
        row.set("exists", JsonValue::boolean(pathExists(p)));
        row.set("isDirectory", JsonValue::boolean(isDirectory(p)));
        out.push(std::move(row));
    }
    return Probe::print(out);
}

int number(const Probe::Args& args)
{
    const std::string usage = "number [--decimals D] VALUE...";
    int decimals = 0;
    std::vector<double> values;
    for (size_t i = 0; i < args.size(); ++i) {
        // The option may stand anywhere and the last one wins, since formatting waits until all
        // arguments are read. "number 1.5 --decimals 2 3" prints both 1.5 and 3 with two decimals.
        if (args[i] == "--decimals") {
            if (i + 1 >= args.size())
                return Probe::usageError(usage, "--decimals needs a value");
            auto d = Probe::parseInteger(args[++i]);
            // The range is checked on the wide parsed value, before the cast to int, so a huge
            // number is refused rather than cut down to a small one.
            if (!d || *d < 0 || *d > 20)
                return Probe::usageError(usage, "decimals must be a whole number from 0 to 20");
            decimals = static_cast<int>(*d);
            continue;
        }
        // Only the exact word --decimals is an option, so a negative value such as -3 reaches the
        // number parser.
        auto v = Probe::parseNumber(args[i]);
        if (!v)
            return Probe::usageError(usage, "not a finite number: " + args[i]);
        values.push_back(*v);
    }
    if (values.empty())
        return Probe::usageError(usage, "no value given");
    JsonValue out = JsonValue::array();
    for (double v : values) {
        JsonValue row = JsonValue::object();
        row.set("value", JsonValue::number(v));
        row.set("decimals", JsonValue::integer(decimals));
        // The locale is printed with each row because the same value and decimals can give
        // different text under another one.
        row.set("locale", JsonValue::string(NumberText::locale()));
        row.set("text", JsonValue::string(NumberText::format(v, decimals)));
        out.push(std::move(row));
    }
    return Probe::print(out);
}

int text(const Probe::Args& args)
{
    // A key with spaces must be quoted in the shell, or it arrives as several arguments and is
    // refused.
    if (args.size() != 1)
        return Probe::usageError("text KEY", "exactly one key expected");
    JsonValue out = JsonValue::object();
    out.set("key", JsonValue::string(args[0]));
    out.set("language", JsonValue::string(std::string(Localization::current().rawValue())));
    out.set("text", JsonValue::string(L(args[0])));
    return Probe::print(out);
}

int language(const Probe::Args& args)
{
    if (!args.empty())
        return Probe::usageError("language", "no arguments expected");
    // The language in force is printed next to the one derived from the system and the preference
    // list, so the decision can be compared with its inputs. The number locale is separate, as it
    // governs digits and separators.
    const AppLanguage lang = Localization::current();
    JsonValue out = JsonValue::object();
    out.set("language", JsonValue::string(std::string(lang.rawValue())));
    out.set("displayName", JsonValue::string(std::string(lang.displayName())));
    out.set("system", JsonValue::string(std::string(AppLanguage::fromSystem().rawValue())));
    out.set("preferredLanguages", Probe::texts(AppLanguage::preferredLanguages()));
    out.set("numberLocale", JsonValue::string(NumberText::locale()));
    return Probe::print(out);
}

int vendorKey(const Probe::Args& args)
{
    if (args.empty())
        return Probe::usageError("vendor-key ID...", "no identifier given");
    JsonValue out = JsonValue::array();
    for (const auto& id : args) {
        // New terms are built for each identifier, so an earlier argument cannot influence the key
        // of a later one. The result is null when no key can be derived.
        SearchTerms terms;
        terms.ids = {id};
        out.push(JsonValue::object().set("id", JsonValue::string(id)).set("vendorKey", Probe::optionalText(terms.vendorKey())));
    }
    return Probe::print(out);
}

// The usage texts here repeat those inside the functions, so a change to a command's arguments has
// to be made in both places. The array exists for its constructors, which run during static
// initialisation.
const Probe::Registrar registrars[] = {
    Probe::Registrar({"can-remove", "can-remove [--allow-oclp] PATH...",
                      "whether each path may be moved to the Trash, and the reason when not", canRemove}),
    Probe::Registrar({"locations", "locations", "the library folders searched for leftovers, in order", locations}),
    Probe::Registrar({"normalized-key", "normalized-key TEXT...", "the name-matching key of each text", normalizedKeys}),
    Probe::Registrar({"format-bytes", "format-bytes N...", "file-style byte-count text (system locale)", formatBytesCommand}),
    Probe::Registrar({"file-size", "file-size PATH...", "allocated size of each file or folder", fileSize}),
    Probe::Registrar({"number", "number [--decimals D] VALUE...", "number text in the active language", number}),
    Probe::Registrar({"text", "text KEY", "the translation of a key in the active language", text}),
    Probe::Registrar({"language", "language", "the decided interface language", language}),
    Probe::Registrar({"vendor-key", "vendor-key ID...", "the vendor key of a bundle identifier", vendorKey}),
};

}  // namespace
