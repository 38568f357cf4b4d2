#pragma once

#include "memory/MemoryConsumer.h"
#include "memory/MemorySnapshot.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What the memory tab and the header's RAM pill show, decided without widgets. Colours are named as the
// platform names them ("systemBlueColor", ...); texts are already translated.
namespace MemoryTabModel {

// The five parts of the usage bar and its legend, in order: apps, wired, compressed, cached, free.
struct Segment {
    const char* title;      // key
    const char* colorName;
    const char* help;       // key
};
const std::array<Segment, 5>& segments();
std::array<uint64_t, 5> segmentValues(const MemorySnapshot& s);
// The usage bar's parts in steps too small to see (1/1000 of its length); empty without a reading. The
// bar is drawn again only when these change.
std::vector<int> barSteps(const std::optional<MemorySnapshot>& s);

// The header from one reading.
struct Header {
    std::string big;            // memory in use
    std::string bigColor;       // by the used fraction
    std::string pressureText;
    std::string pressureColor;
    std::string detail;         // "de 16 GB · 50 % da RAM"
    std::string advice;
    std::string swap;
    std::array<std::string, 5> legendValues;

    bool operator==(const Header&) const = default;
};
Header header(const MemorySnapshot& s);
// Without a reading: "—" in grey, the pressure "Indisponível", the other values cleared (the history
// graph keeps what it had).
Header missingHeader();

// The colour of a used fraction: green below 0.7, yellow below 0.85, else (also no number) orange.
std::string_view memoryColorName(double fraction);

// The header pill: "RAM —" in grey without a reading; else "RAM 62%" in the used fraction's colour, or
// the pressure's colour once the pressure is not normal.
struct Pill {
    std::string text;
    std::string colorName;
};
Pill ramPill(const std::optional<MemorySnapshot>& s);

// The share cell of a row: its colour and text from the share of the RAM, and the coloured length of
// its bar from its size relative to the largest row (never shorter than 1 %).
struct Share {
    std::string colorName;
    double colored = 0;
    double rest = 0;
    std::string text;
};
Share share(double fraction, double relative);
// The row's share of the RAM and its size relative to the first (largest) row.
Share share(const MemoryConsumer& row, uint64_t total, uint64_t largest);

// The name cell's subtitle and tool tip.
std::string subtitle(const MemoryConsumer& row);
std::optional<std::string> toolTip(const MemoryConsumer& row);

// The rows shown and the list's status after a reading; where the earlier selection goes.
struct Listing {
    std::vector<MemoryConsumer> shown;  // the first 200
    int processes = 0;                  // over every row read, not only the shown ones
    std::string status;
    std::optional<size_t> select;       // the row with the earlier selection's key
};
inline constexpr size_t kMaxRows = 200;
Listing listing(std::vector<MemoryConsumer> rows, const std::optional<std::string>& selectedKey);

// What one row shows, column by column (name, share, memory), so a refresh redraws only the cells
// whose picture changed: the share's bar is compared in steps of less than a pixel (1/200 of its length).
struct RowLook {
    std::string key;
    std::string name;
    std::string subtitle;
    std::optional<std::string> toolTip;
    std::optional<std::string> path;  // the icon's
    std::string shareColor;
    std::string shareText;
    int shareSteps = 0;
    std::string memory;

    bool sameName(const RowLook& o) const
    {
        return name == o.name && subtitle == o.subtitle && toolTip == o.toolTip && path == o.path;
    }
    bool sameShare(const RowLook& o) const
    {
        return shareColor == o.shareColor && shareText == o.shareText && shareSteps == o.shareSteps;
    }
    bool operator==(const RowLook&) const = default;
};
// The looks of the rows shown, against the reading's physical memory and the first (largest) row.
std::vector<RowLook> rowLooks(const std::vector<MemoryConsumer>& rows, uint64_t total);
// The cells (row, column 0 to 2) to redraw when `after` replaces `before`: every cell of a place that
// now shows another row, and the changed ones of a row still in its place. Nothing when the number of
// rows changed, and the list must be made again.
std::optional<std::vector<std::pair<size_t, int>>> changedCells(const std::vector<RowLook>& before,
                                                                const std::vector<RowLook>& after);

// The quit button's title: a selected process row without an application says "process".
std::string quitTitle(bool processSelected);

// Texts of the quit and purge flows.
std::string quitAppTitle(const MemoryConsumer& row);
std::string quitAppMessage(const MemoryConsumer& row);
std::string quitProcessTitle(const MemoryConsumer& row);
std::string quitProcessMessage(const MemoryConsumer& row);
std::string purgeMessage(const MemorySnapshot& before);
// "Memória livre antes: …\nMemória livre agora: … (… a mais)"; a failed after-reading repeats the before.
std::string purgeReport(const MemorySnapshot& before, const std::optional<MemorySnapshot>& after);

}  // namespace MemoryTabModel
