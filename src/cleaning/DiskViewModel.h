#pragma once

#include "cleaning/DiskAdvice.h"
#include "cleaning/DiskNode.h"
#include "cleaning/DiskScanner.h"
#include "platform/MonotonicClock.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// What the disk view decides, without widgets: the volume list's texts and usage colours, the state of
// an analysis (generation, stop, progress, the final status), the rows of the folder shown with their
// texts, shares and advice, navigation inside the analysed tree and the graft of a pruned folder's second
// measurement. Main thread only, except `cancelledCheck`'s callback, which the scan calls on its threads.
//
// Names are raw bytes: texts for the user show a name that is not valid UTF-8 with replacement
// characters, while every path handed back for acting on (reveal, copy, measure again) keeps its bytes.
class DiskViewModel {
public:
    enum class BarColor { accent, orange, red, gray };

    struct Row {
        enum class Kind { node, loose, others, system };
        Kind kind = Kind::node;
        std::shared_ptr<DiskNode> node;  // node rows only
        int64_t bytes = 0;               // the node's size, or the summed bytes
        int64_t count = 0;               // files (loose) or children (others)
    };

    enum class Icon { node, multipleDocuments, folder, computer };

    // What one row shows, column by column.
    struct RowText {
        Row::Kind kind = Row::Kind::node;
        Icon icon = Icon::node;
        std::string title;
        std::string subtitle;
        std::string toolTip;             // the node's path; empty for the summary rows
        bool titleSecondary = false;     // the system row's title is drawn in the secondary colour
        DiskAdvice::Level adviceLevel = DiskAdvice::Level::neutral;
        std::string adviceTitle;         // "● " and the advice text
        std::string adviceDetail;
        double share = 0;
        BarColor shareColor = BarColor::accent;
        std::string percent;
        std::string size;
    };

    // The usage bar and label of a volume.
    struct Usage {
        double fraction = 0;
        BarColor color = BarColor::accent;
        std::string label;
    };

    // What a double click (or "Abrir") on a row does.
    struct OpenAction {
        enum class Kind { nothing, reveal, show, measure };
        Kind kind = Kind::nothing;
        std::shared_ptr<DiskNode> node;
    };

    explicit DiskViewModel(std::shared_ptr<MonotonicClock> clock = MonotonicClock::system());
    ~DiskViewModel();
    DiskViewModel(const DiskViewModel&) = delete;
    DiskViewModel& operator=(const DiskViewModel&) = delete;

    // Pop-up item title of a volume: name, free and total bytes.
    static std::string volumeTitle(const DiskScanner::Volume& volume);
    // Used part of a volume: red above 0.9, orange above 0.75, else the accent colour.
    static Usage usage(const DiskScanner::Volume& volume);
    // Decimal text with grouping in the active language ("1.234" / "1,234").
    static std::string number(int64_t n);
    // Percentage with one decimal in the active language; "<0,1%" / "<0.1%" for a share below 0.001
    // that is not 0.
    static std::string percent(double fraction);
    static std::string percent(double fraction, const std::string& locale);
    // The rows of a folder, largest first. `volumeUsed` is the used space of the analysed volume when the
    // folder is the root of a volume's analysis: the part the scan did not find becomes the system row
    // once it exceeds 1 % of it.
    static std::vector<Row> rowsFor(const DiskNode& folder, std::optional<int64_t> volumeUsed);
    // Gives `node` the children and summed figures of its second measurement; size, file count and
    // unreadable count stay those of the first analysis.
    static void graft(const std::shared_ptr<DiskNode>& node, DiskNode& result);
    // A name or path as shown to the user.
    static std::string display(const std::string& raw);

    // Volumes, read once when the view loads.
    void setVolumes(std::vector<DiskScanner::Volume> volumes);
    const std::vector<DiskScanner::Volume>& volumes() const { return m_volumes; }
    // The pop-up's first choice: the volume mounted at "/", else the first; -1 without volumes.
    int initialVolumeIndex() const;
    // The volume at a pop-up index, when the index is valid.
    std::optional<DiskScanner::Volume> volumeAt(int index) const;
    // The first volume mounted exactly at the path.
    std::optional<DiskScanner::Volume> volumeMountedAt(const std::string& path) const;

    // Analysis. `begin` drops the tree shown, raises the generation and returns it.
    int begin(const std::string& path, std::optional<DiskScanner::Volume> volume);
    // "Parar": the running analysis stops at its next check; a later one is not affected.
    void stop();
    // The scan's cancel callback for generation g: safe from any thread, also after the model is gone.
    DiskScanner::Cancelled cancelledCheck(int generation) const;
    // A progress report of generation g; false (and nothing changed) when that analysis is no longer the
    // one running.
    bool progress(int generation, int64_t count, const std::string& path);
    // The scan's result of generation g; false when it is dropped because a newer analysis started.
    // `hasFullDiskAccess` is asked only when folders were left out.
    bool finish(int generation, std::shared_ptr<DiskNode> result, const std::function<bool()>& hasFullDiskAccess);

    // A pruned folder's second measurement: `beginMeasure` returns the generation to hand back to
    // `finishMeasure`, which grafts and shows the folder when the same analysis is still shown. True when
    // it was shown.
    int beginMeasure();
    bool finishMeasure(int generation, const std::shared_ptr<DiskNode>& node, std::shared_ptr<DiskNode> result);

    bool busy() const { return m_busy; }
    // The shared spinner turns while an analysis or a second measurement runs.
    bool spinning() const { return m_busy || m_measuring > 0; }
    int generation() const { return m_generation; }
    const std::string& status() const { return m_status; }

    // Navigation.
    void show(const std::shared_ptr<DiskNode>& node);
    // Shows the parent of the current folder; the index of the row of the folder just left.
    std::optional<size_t> goUp();
    bool canGoUp() const;
    bool canReveal() const { return m_current != nullptr; }
    const std::shared_ptr<DiskNode>& root() const { return m_root; }
    const std::shared_ptr<DiskNode>& current() const { return m_current; }
    const std::optional<DiskScanner::Volume>& rootVolume() const { return m_rootVolume; }
    // The chain from the root to the current folder, joined by "  ›  "; the root shows its volume's name
    // when it was analysed from a volume, else its full path.
    std::string pathLabel() const;
    std::string pathToolTip() const;
    // The bytes the rows' shares relate to: the folder's size, plus the system row's at a volume's root.
    std::string folderTotal() const;

    const std::vector<Row>& rows() const { return m_rows; }
    RowText rowText(size_t index) const;

    // Actions on a row (the clicked one, or none): what to do and on which raw path.
    OpenAction openAction(std::optional<size_t> row) const;
    std::optional<std::string> revealPath(std::optional<size_t> row) const;
    std::optional<std::string> copyPath(std::optional<size_t> row) const;

private:
    struct CancelState {
        std::mutex lock;
        int cancelledGeneration = -1;
    };

    DiskAdvice::Verdict summaryVerdict() const;
    int64_t systemBytes() const;
    const Row* rowAt(std::optional<size_t> index) const;

    std::shared_ptr<MonotonicClock> m_clock;
    std::vector<DiskScanner::Volume> m_volumes;
    std::shared_ptr<DiskNode> m_root;
    std::optional<DiskScanner::Volume> m_rootVolume;
    std::shared_ptr<DiskNode> m_current;
    std::vector<Row> m_rows;
    bool m_busy = false;
    int m_generation = 0;
    int m_measuring = 0;
    // Shared with the scans' cancel callbacks, which may outlive the view.
    std::shared_ptr<CancelState> m_cancel;
    std::string m_status;
    std::string m_path;                              // of the running analysis
    std::optional<DiskScanner::Volume> m_volume;     // of the running analysis
    double m_started = 0;
};
