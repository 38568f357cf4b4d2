// Probe commands of the disk view: the rows it shows for an analysed folder, and its percent text.

#include "DiskProbe.h"
#include "Probe.h"

#include "app/SystemInfo.h"
#include "cleaning/DiskScanner.h"
#include "cleaning/DiskViewModel.h"
#include "platform/Json.h"

namespace {

// Runs the disk view's model without a window and prints what it would display. The folder path
// goes through the model in a fixed order: begin hands out a generation number, the scan runs with
// that generation's cancellation check, and finish takes the tree, after which rows and labels can
// be read. With --volume the path is first matched to a mounted volume, whose figures go into both
// the model and the output. The percent command needs no model and only formats fractions.
const char* kViewUsage = "disk-view PATH [--volume]";
const char* kPercentUsage = "percent FRACTION...";

// The switch has no default, so a compiler with switch warnings on can point out a kind added
// later. The return after it is reached only by a value outside the enumerators.
const char* kindName(DiskViewModel::Row::Kind kind)
{
    switch (kind) {
    case DiskViewModel::Row::Kind::node: return "node";
    case DiskViewModel::Row::Kind::loose: return "loose";
    case DiskViewModel::Row::Kind::others: return "others";
    case DiskViewModel::Row::Kind::system: return "system";
    }
    return "node";
}

// The strings are the names of AppKit's NSColor properties, so the output can be compared with
// what a window draws. Both the volume's usage bar and each row's share bar go through here.
const char* colorName(DiskViewModel::BarColor color)
{
    switch (color) {
    case DiskViewModel::BarColor::accent: return "controlAccentColor";
    case DiskViewModel::BarColor::orange: return "systemOrangeColor";
    case DiskViewModel::BarColor::red: return "systemRedColor";
    case DiskViewModel::BarColor::gray: return "systemGrayColor";
    }
    return "controlAccentColor";
}

// The name passes through DiskViewModel::display here, while the volumes command prints it raw, so
// the two outputs can differ for the same volume. The space figures come from the same setSpace
// helper in both commands.
JsonValue volumeJson(const DiskScanner::Volume& v)
{
    const auto usage = DiskViewModel::usage(v);
    JsonValue out = JsonValue::object();
    out.set("url", JsonValue::string(v.url));
    out.set("name", JsonValue::string(DiskViewModel::display(v.name)));
    out.set("title", JsonValue::string(DiskViewModel::volumeTitle(v)));
    DiskProbe::setSpace(out, v);
    out.set("usage", JsonValue::string(usage.label));
    out.set("usageFraction", JsonValue::number(usage.fraction));
    out.set("usageColor", JsonValue::string(colorName(usage.color)));
    return out;
}

int diskView(const Probe::Args& args)
{
    std::string path;
    bool asVolume = false;
    // The flag may stand before or after the path, and repeating it changes nothing. Any other
    // argument is offered to takePath, and a refusal ends the command before a scan starts.
    for (const std::string& a : args) {
        if (a == "--volume")
            asVolume = true;
        else if (!DiskProbe::takePath(path, a))
            return Probe::usageError(kViewUsage, "unexpected argument " + a);
    }
    if (path.empty())
        return Probe::usageError(kViewUsage, "a path is needed");

    DiskViewModel model;
    std::optional<DiskScanner::Volume> volume;
    if (asVolume) {
        // The model must hold the volume list before volumeMountedAt is asked, since the lookup
        // gets only the mount point.
        model.setVolumes(DiskScanner::volumes());
        std::string mountPoint = path;
        // Trailing slashes are dropped so the text can match a mount point: "/Volumes/Data//"
        // becomes "/Volumes/Data". The size test keeps "/" itself from becoming empty.
        while (mountPoint.size() > 1 && mountPoint.back() == '/')
            mountPoint.pop_back();
        volume = model.volumeMountedAt(mountPoint);
        if (!volume)
            return Probe::usageError(kViewUsage, "no volume is mounted at " + path + " (see: tidelark-probe volumes)");
        // From here on the volume's own url is scanned and printed, not the spelling given on the
        // command line.
        path = volume->url;
    }

    // The same generation number must reach both cancelledCheck and finish, so begin has to come
    // first. Without --volume the volume is empty and the model works on a plain folder.
    const int generation = model.begin(path, volume);
    // The scan runs to its end on this thread, as an argument of finish, so the model is complete
    // when the next statement reads it. The default big-file limit is used, so the tree can differ
    // from a disk-scan run with another --big.
    model.finish(generation, DiskScanner::scan(path, DiskScanner::defaultBigFile, {}, model.cancelledCheck(generation)),
                 [] { return SystemInfo::hasFullDiskAccess(); });

    JsonValue out = JsonValue::object();
    out.set("path", JsonValue::string(path));
    out.set("volume", volume ? volumeJson(*volume) : JsonValue::null());
    out.set("status", JsonValue::string(model.status()));
    out.set("pathLabel", JsonValue::string(model.pathLabel()));
    out.set("folderTotal", JsonValue::string(model.folderTotal()));
    JsonValue rows = JsonValue::array();
    // The index is needed because rowText takes a position, not a row. Raw values such as the
    // bytes come from the row, and display texts come from rowText for the same index.
    for (size_t i = 0; i < model.rows().size(); ++i) {
        const auto& row = model.rows()[i];
        const auto t = model.rowText(i);
        JsonValue item = JsonValue::object();
        item.set("kind", JsonValue::string(kindName(row.kind)));
        item.set("title", JsonValue::string(t.title));
        item.set("subtitle", JsonValue::string(t.subtitle));
        // Rows without a node leave out path, isDirectory and pruned altogether rather than
        // setting them to null, so a reader must test for the keys.
        if (row.node) {
            // The real bytes (a name that is not UTF-8 comes out as \udcXX escapes), as disk-scan writes them.
            item.set("path", JsonValue::string(row.node->path()));
            item.set("isDirectory", JsonValue::boolean(row.node->isDirectory));
            item.set("pruned", JsonValue::boolean(row.node->pruned));
        }
        item.set("adviceLevel", JsonValue::string(std::string(DiskAdvice::levelName(t.adviceLevel))));
        item.set("adviceTitle", JsonValue::string(t.adviceTitle));
        item.set("adviceDetail", JsonValue::string(t.adviceDetail));
        item.set("bytes", JsonValue::integer(row.bytes));
        item.set("share", JsonValue::number(t.share));
        item.set("shareText", JsonValue::string(t.percent));
        item.set("shareColor", JsonValue::string(colorName(t.shareColor)));
        item.set("sizeText", JsonValue::string(t.size));
        rows.push(std::move(item));
    }
    out.set("rows", std::move(rows));
    return Probe::print(out);
}

int percent(const Probe::Args& args)
{
    if (args.empty())
        return Probe::usageError(kPercentUsage, "a fraction is needed");
    JsonValue out = JsonValue::array();
    // Rows are collected first and printed together, so one bad fraction ends the command without
    // printing the good ones before it.
    for (const std::string& a : args) {
        const auto value = Probe::parseNumber(a);
        if (!value)
            return Probe::usageError(kPercentUsage, "not a number: " + a);
        JsonValue item = JsonValue::object();
        item.set("fraction", JsonValue::number(*value));
        item.set("text", JsonValue::string(DiskViewModel::percent(*value)));
        out.push(std::move(item));
    }
    return Probe::print(out);
}

// The registrars are built during static initialisation. The usage pointers they take are
// constants set before that, so their position in the file does not matter.
const Probe::Registrar kDiskView({"disk-view", kViewUsage,
                                  "analyses the folder as the disk view does and prints the status line and the "
                                  "rows it shows (--volume: PATH is a volume's mount point, whose used space the "
                                  "system row completes)",
                                  diskView});
const Probe::Registrar kPercent({"percent", kPercentUsage,
                                 "the disk view's percent text of each fraction (0.25 is 25%) in the active language",
                                 percent});

}  // namespace
