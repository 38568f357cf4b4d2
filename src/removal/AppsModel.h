#pragma once

#include "removal/FoundItem.h"
#include "removal/InstalledApp.h"
#include "removal/Remover.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the uninstall tab decides, without widgets: the catalogue and its rows (filter, order, count
// line), the chosen application and the generation of its leftover search, the texts of the details,
// the items a search shows, the totals and button states, the confirmation, the identifiers a removal
// quits and its report. The object lives on the main thread; `searchTerms` is the one piece that runs on
// the work queue.
class AppsModel {
public:
    // The table's first sort order: "size" or "name"; ascending by name, or none, keeps the catalogue's order.
    struct Sort {
        std::string key;
        bool ascending = true;
    };

    const std::vector<InstalledAppRef>& allApps() const { return m_allApps; }
    // The table's rows: allApps filtered and sorted by the last `applyFilter`.
    const std::vector<InstalledAppRef>& rows() const { return m_rows; }
    const InstalledAppRef& selectedApp() const { return m_selectedApp; }

    // A freshly scanned catalogue replaces the old one; sizes measured before survive by path (the first
    // entry of a path wins), so they are not measured again.
    void setCatalogue(std::vector<InstalledAppRef> scanned);
    // An application opened from elsewhere goes to the front of the catalogue.
    void insertFirst(const InstalledAppRef& app);
    void erase(const InstalledAppRef& app);
    // The catalogue's application at exactly this path, or nothing.
    InstalledAppRef listed(const std::string& path) const;
    // The applications whose size is still missing, in catalogue order.
    std::vector<InstalledAppRef> unmeasured() const;

    // Rows from the search text (trimmed of spaces and tabs, matched without case against the name and
    // the bundle identifier) in the sort order. By size, missing sizes come last in both directions and
    // equal sizes by name.
    void applyFilter(const std::string& searchText, const std::optional<Sort>& sort);
    int rowOf(const InstalledAppRef& app) const;  // -1 when not shown
    int rowOfPath(const std::string& path) const;

    // "%d de %d aplicativos", then " · " and the bytes of every measured application when there are any.
    std::string countText() const;

    // After a reload: the path whose row is selected — the given one, else that of the application
    // `wantedName` (TIDELARK_APP) names exactly; nothing otherwise.
    std::optional<std::string> pathToSelect(const std::optional<std::string>& selectPath,
                                            const std::optional<std::string>& wantedName) const;

    // What a change of the table's selection asks for: nothing, or choosing the row's application
    // (nullptr: none) when it differs from the chosen one.
    std::optional<InstalledAppRef> choiceForRow(int row) const;

    // A new choice (or none) supersedes any running search; answers the new search's generation.
    int choose(const InstalledAppRef& app);
    // Forgets the choice without starting a search, so the same application can be chosen afresh.
    void forgetChoice() { m_selectedApp = nullptr; }
    // Whether a search's result still belongs to the current choice.
    bool isCurrent(int generation) const { return generation == m_scanGeneration; }

    // Arriving sizes re-sort a size-sorted table at most once per delay: true when a re-sort is to be
    // scheduled now; `resortDone` when it ran.
    bool scheduleResort(const std::optional<Sort>& sort);
    void resortDone() { m_resortPending = false; }
    bool resortPending() const { return m_resortPending; }

    // What identifies the application's files: its identifier and embedded ones (only with its own),
    // its display names, team and path. Whether another application of `catalogue` (the app itself
    // aside) has the same team — two absent teams are the same — is worked out on first use and kept.
    // Runs on the work queue: it reads the lazily computed identifiers.
    static SearchTerms searchTerms(const InstalledAppRef& app, const std::vector<InstalledAppRef>& catalogue);

    // Texts of the application table.
    static std::string sizeText(const InstalledApp& app);
    // "v1.0 · Sistema · OCLP", the present parts.
    static std::string subtitle(const InstalledApp& app);

    // The right pane for a choice.
    struct Details {
        std::string name;
        std::string info;
        std::string path;
        std::optional<std::string> warning;  // hidden without one
        bool warningIsRed = false;           // else orange
        std::string status;
        bool searches = false;               // a leftover search runs (with the spinner)
        bool hasIcon = false;
    };
    static Details details(const InstalledApp* app);
    // "Versão %@ · identifier · size", the present parts.
    static std::string detailInfo(const InstalledApp& app);

    // The list after a search: the bundle itself (checked, with the application's size) unless the
    // application is protected, then what the finder found in its order; and the status line.
    static std::vector<FoundItemRef> items(const InstalledApp& app, const std::vector<FoundItemRef>& found);
    static std::string foundStatus(size_t found);

    // The choice removes the application itself when its bundle item is checked.
    static bool uninstalls(const std::vector<FoundItemRef>& checked);

    struct Totals {
        std::string removeTitle;  // translated
        bool removeEnabled = false;
        bool itemButtonsEnabled = false;  // check all, uncheck all, reveal
        std::string total;
    };
    static Totals totals(size_t itemCount, const std::vector<FoundItemRef>& checked, int64_t selectedBytes,
                         bool sizesPending, bool removing);

    // The sheets before a removal. Title and message are translated, the buttons are keys.
    struct Alert {
        std::string title;
        std::string message;
        std::vector<std::string> buttons;
    };
    // The critical alert an OpenCore Legacy Patcher uninstall asks first; its second button goes on.
    static std::optional<Alert> firstAsk(const InstalledApp& app, bool uninstalling);
    // The confirmation; `needsAdmin` tells which checked items the administrator must remove.
    static Alert confirmation(const InstalledApp& app, const std::vector<FoundItemRef>& checked, int64_t selectedBytes);

    // While a removal runs.
    static std::string removingStatus(const InstalledApp& app, bool uninstalling);
    // The identifiers to quit: the application's and its embedded ones, only when it is uninstalled.
    static std::vector<std::string> terminateIDs(const InstalledApp& app, bool uninstalling);

    struct Report {
        std::string title;  // key
        bool warnings = false;
        std::string text;
    };
    static Report report(const RemovalResult& result);

private:
    std::vector<InstalledAppRef> m_allApps;  // scan order; applications opened from elsewhere first
    std::vector<InstalledAppRef> m_rows;
    InstalledAppRef m_selectedApp;
    int m_scanGeneration = 0;
    bool m_resortPending = false;
};
