#pragma once

#include "cleaning/CacheGroup.h"
#include "removal/Remover.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// What the caches pane decides and shows, without widgets: the order of its rows, its totals, the texts
// of its cells, sheets and report, and what a clean hands to the removal engine. Main thread only, as
// the groups are.
namespace CachesModel {

// The table's first sort order: "size" or "name" (anything else sorts by name too).
struct Sort {
    std::string key;
    bool ascending = true;
};

// "1 item" or "%d itens", translated.
std::string countText(size_t count);

// The groups in the sort order (stable); unchanged without one. By size, unmeasured groups come last in
// both directions.
std::vector<CacheGroupRef> sorted(const std::vector<CacheGroupRef>& groups, const std::optional<Sort>& sort);

// The header and footer texts.
struct Totals {
    std::optional<std::string> bigLabel;  // nothing: leave as it is (while busy)
    std::optional<std::string> summary;
    std::string totalLabel;
    bool cleanEnabled = false;
};
Totals totals(const std::vector<CacheGroupRef>& groups, bool busy, bool scannedOnce);

// The ticked groups' bytes: each one's size plus, with consent, its cookie size (known sizes only).
int64_t tickedBytes(const std::vector<CacheGroupRef>& groups);

// Gives the group and its items the measured sizes, in item order (FileSize::unknown for one that could
// not be measured): the group's sizes are the sums of what is known, and the unknown ones are counted.
void setSizes(CacheGroup& group, const std::vector<int64_t>& items, const std::vector<int64_t>& cookies);

// Cell texts. A size that could not be measured reads "desconhecido"; a group partly unknown shows what
// is known as a lower bound.
std::string subtitle(const CacheGroup& group);
std::string appToolTip(const CacheGroup& group);
std::string sizeText(const CacheGroup& group);
std::string cookieToolTip(const CacheGroup& group);
std::string statusText(bool open);
std::string statusToolTip(bool open);

// The "Ver pastas" sheet's text: the largest 30 items, then the cookie files.
std::string folderList(const CacheGroup& group, const std::string& home);

// The sheet asking before a clean. `open` holds the ticked groups that are open now.
struct Confirmation {
    bool anyOpen = false;
    std::string title;
    std::string message;
    std::vector<std::string> buttons;
};
Confirmation confirmation(const std::vector<CacheGroupRef>& ticked, const std::vector<CacheGroupRef>& open);

// The consent sheet of one browser's cookies.
Confirmation cookieConsent(const CacheGroup& group);

// What one clean does, built on the main thread from the groups as they are at the click. The items are
// copies (with the sizes measured so far), so the removal engine never shares an object the pane changes.
struct Plan {
    std::vector<FoundItemRef> items;
    std::vector<std::string> terminate;  // identifiers to quit, each once
    bool cookies = false;                // some authorised cookie files are cleaned
    std::set<CacheCleaner::AfterClean> afterClean;
    std::map<std::string, CacheCleaner::Way> ways;  // how the scan reached each item, checked at the clean
};
// `runningIDs(group)` answers the identifiers of the group's running applications; `exists` tests a path.
Plan plan(const std::vector<CacheGroupRef>& groups, const std::vector<CacheGroupRef>& quitting,
          const std::function<std::vector<std::string>(const CacheGroup&)>& runningIDs,
          const std::function<bool(const std::string&)>& exists);

// The report after a clean: what went to the Trash and at most ten failures.
std::string report(const RemovalResult& result, bool cookies);

}  // namespace CachesModel
