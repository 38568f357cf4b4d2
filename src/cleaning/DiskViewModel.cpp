/*
 * Holds the state behind a browser of disk usage and turns a scanned folder tree into rows of
 * text, shares and advice. An analysis runs from `begin` through `progress` to `finish`, tied
 * together by the generation number that `begin` returns, so a late report from an older scan
 * cannot touch the tree or status shown now. `finish`, `finishMeasure` and `goUp` pass through
 * `show`, which sets the current folder and rebuilds `m_rows` together; row indexes therefore
 * refer to the folder shown last. The cancel state is shared with the scan's threads and is read
 * and written under its own mutex.
 */
#include "cleaning/DiskViewModel.h"

#include "text/Localization.h"
#include "platform/Unicode.h"
#include "ui/Bytes.h"

#include <algorithm>
#include <cmath>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

namespace {

const char* const kSeparator = "  ›  ";

// Verdicts carry their texts as localization keys until `rowText` passes them through here once,
// after its switch. The cases there can therefore use plain literals, and decisions made on the
// level do not depend on the language.
DiskAdvice::Verdict translated(const DiskAdvice::Verdict& v) { return {v.level, L(v.text), L(v.detail)}; }

}  // namespace

// The cancel state starts at generation -1 while `begin` hands out numbers from 1, so a fresh scan
// never finds itself already stopped.
DiskViewModel::DiskViewModel(std::shared_ptr<MonotonicClock> clock)
    : m_clock(std::move(clock)),
      m_cancel(std::make_shared<CancelState>()),
      m_status(L("Escolha um disco e clique em Analisar para ver as pastas mais pesadas."))
{
}

DiskViewModel::~DiskViewModel()
{
    // A scan still running when the view goes away has nobody to report to: let it end at its next check.
    if (m_busy)
        stop();
}

std::string DiskViewModel::display(const std::string& raw) { return Unicode::repaired(raw); }

std::string DiskViewModel::volumeTitle(const DiskScanner::Volume& volume)
{
    return L("%@ — %@ livres de %@", display(volume.name), formatBytes(volume.free), formatBytes(volume.total));
}

DiskViewModel::Usage DiskViewModel::usage(const DiskScanner::Volume& volume)
{
    Usage u;
    // A volume that reports a total of 0 is divided by 1 instead, which keeps the fraction finite.
    const double total = volume.total < 1 ? 1.0 : static_cast<double>(volume.total);
    u.fraction = static_cast<double>(volume.used()) / total;
    // Both limits are strict and apply to the unrounded fraction: 450 of 500 bytes is 0.9 and
    // still orange, while 0.904 is red although the label rounds it to 90%.
    u.color = u.fraction > 0.9 ? BarColor::red : u.fraction > 0.75 ? BarColor::orange : BarColor::accent;
    u.label = L("%@ usados de %@ (%@%%)", formatBytes(volume.used()), formatBytes(volume.total),
                std::to_string(std::lround(u.fraction * 100)));
    return u;
}

std::string DiskViewModel::number(int64_t n) { return NumberText::format(static_cast<double>(n), 0); }

std::string DiskViewModel::percent(double fraction) { return percent(fraction, NumberText::locale()); }

std::string DiskViewModel::percent(double fraction, const std::string& locale)
{
    UErrorCode status = U_ZERO_ERROR;
    // The caller owns the formatter ICU creates, hence the unique_ptr. A percent formatter
    // multiplies by 100 itself, so it is given the fraction: 0.256 becomes 25.6%.
    std::unique_ptr<icu::NumberFormat> formatter(
        icu::NumberFormat::createPercentInstance(icu::Locale(locale.c_str()), status));
    // Gives an empty string when ICU could not make the formatter. It captures by reference, so
    // the digit and rounding settings made below apply to each call.
    auto text = [&](double value) -> std::string {
        if (U_FAILURE(status) || !formatter)
            return {};
        icu::UnicodeString out;
        formatter->format(value, out);
        std::string utf8;
        out.toUTF8String(utf8);
        return utf8;
    };
    if (U_SUCCESS(status) && formatter) {
        formatter->setMinimumFractionDigits(1);
        formatter->setMaximumFractionDigits(1);
        // Ties go to the even digit: 0.0625 shows as 6.2% and 0.1875 as 18.8%.
        formatter->setRoundingMode(icu::NumberFormat::kRoundHalfEven);
    }
    // A share that is there but would round to zero says so rather than showing "0,0%".
    if (fraction > 0 && fraction < 0.001) {
        // The limit goes through the same formatter so that its decimal mark and percent sign
        // follow the locale; the fixed text serves only when that gives nothing. A share of 0.0004
        // reads "<0.1%" in English, while exactly 0.001 takes the normal path below.
        const std::string least = text(0.001);
        return "<" + (least.empty() ? std::string("0.1%") : least);
    }
    return text(fraction);
}

std::vector<DiskViewModel::Row> DiskViewModel::rowsFor(const DiskNode& folder, std::optional<int64_t> volumeUsed)
{
    std::vector<Row> rows;
    rows.reserve(folder.children.size() + 3);
    for (const auto& child : folder.children)
        rows.push_back({Row::Kind::node, child, child->size, 0});
    // The count decides, not the bytes, so a folder whose loose files are all empty still gets its
    // row, with 0 bytes.
    if (folder.looseCount > 0)
        rows.push_back({Row::Kind::loose, nullptr, folder.looseBytes, folder.looseCount});
    if (folder.otherCount > 0)
        rows.push_back({Row::Kind::others, nullptr, folder.otherBytes, folder.otherCount});
    if (volumeUsed) {
        const int64_t used = *volumeUsed;
        // With 500 GB used, a scan that found 496 GB leaves 4 GB, under the 5 GB threshold, and
        // adds no row; one that found 490 GB adds a row of 10 GB. The first comparison keeps a
        // scan that counted more than the used space from producing a negative row.
        if (folder.size < used && static_cast<double>(used - folder.size) > static_cast<double>(used) * 0.01)
            rows.push_back({Row::Kind::system, nullptr, used - folder.size, 0});
    }
    // Stable, so rows of equal size keep the order they were added in: children, loose files,
    // others, system.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.bytes > b.bytes; });
    return rows;
}

void DiskViewModel::graft(const std::shared_ptr<DiskNode>& node, DiskNode& result)
{
    node->children = std::move(result.children);
    result.children.clear();
    // The children still point at the temporary result as their parent. Without this step `goUp`
    // and `pathLabel` could not climb from them into the tree being browsed.
    for (const auto& child : node->children)
        child->parent = node;
    node->looseBytes = result.looseBytes;
    node->looseCount = result.looseCount;
    node->otherBytes = result.otherBytes;
    node->otherCount = result.otherCount;
    // From now on `openAction` answers show for this folder instead of asking for another
    // measurement.
    node->pruned = false;
}

void DiskViewModel::setVolumes(std::vector<DiskScanner::Volume> volumes) { m_volumes = std::move(volumes); }

int DiskViewModel::initialVolumeIndex() const
{
    for (size_t i = 0; i < m_volumes.size(); ++i)
        if (m_volumes[i].url == "/")
            return static_cast<int>(i);
    return m_volumes.empty() ? -1 : 0;
}

std::optional<DiskScanner::Volume> DiskViewModel::volumeAt(int index) const
{
    // The pop-up index is signed and can be -1 when there is nothing to choose; it has to be
    // rejected before the cast to an unsigned size.
    if (index < 0 || index >= static_cast<int>(m_volumes.size()))
        return std::nullopt;
    return m_volumes[static_cast<size_t>(index)];
}

std::optional<DiskScanner::Volume> DiskViewModel::volumeMountedAt(const std::string& path) const
{
    for (const auto& v : m_volumes)
        if (v.url == path)
            return v;
    return std::nullopt;
}

int DiskViewModel::begin(const std::string& path, std::optional<DiskScanner::Volume> volume)
{
    // An analysis that a newer one replaces would only hold the queue up: it stops at its next check.
    if (m_busy)
        stop();
    // Raised only after `stop`, which marks the current number as cancelled. If 3 is running, 3 is
    // marked and the new analysis becomes 4; in the opposite order the new analysis would cancel
    // itself.
    const int g = ++m_generation;
    m_busy = true;
    m_path = path;
    m_volume = std::move(volume);
    m_status = L("Medindo %@…", display(path));
    m_root.reset();
    m_rootVolume.reset();
    m_current.reset();
    m_rows.clear();
    m_started = m_clock->now();
    return g;
}

void DiskViewModel::stop()
{
    if (!m_busy)
        return;
    std::lock_guard<std::mutex> hold(m_cancel->lock);
    // `m_busy` stays set here: the scan is still on its way out, and `finish` for this generation
    // clears it.
    m_cancel->cancelledGeneration = m_generation;
}

DiskScanner::Cancelled DiskViewModel::cancelledCheck(int generation) const
{
    // The callback captures its own reference to the shared state and the number, not `this`,
    // which is what lets it outlive the model.
    return [state = m_cancel, generation] {
        std::lock_guard<std::mutex> hold(state->lock);
        return state->cancelledGeneration == generation;
    };
}

bool DiskViewModel::progress(int generation, int64_t count, const std::string& path)
{
    // Reports travel to the main thread on their own; one of an earlier analysis, or one arriving after
    // its analysis ended, must not cover the status of what runs now.
    if (generation != m_generation || !m_busy)
        return false;
    m_status = L("%@ arquivos lidos · %@", number(count), display(path));
    return true;
}

bool DiskViewModel::finish(int generation, std::shared_ptr<DiskNode> result,
                           const std::function<bool()>& hasFullDiskAccess)
{
    // A dropped result must leave `m_busy` alone, because the flag now belongs to the newer
    // analysis.
    if (generation != m_generation)
        return false;
    m_busy = false;
    // A missing result means either a stop or an unreadable folder, and the cancelled generation
    // tells the two apart. A scan that completes before it notices the stop still delivers a tree,
    // which is shown as usual.
    if (!result) {
        bool cancelled;
        {
            std::lock_guard<std::mutex> hold(m_cancel->lock);
            cancelled = m_cancel->cancelledGeneration == generation;
        }
        m_status = cancelled ? L("Análise interrompida.") : L("Não foi possível ler %@.", display(m_path));
        return true;
    }
    m_root = std::move(result);
    // Set before `show`, which reads it to decide whether the root gets a system row. `m_volume`
    // describes the running analysis, `m_rootVolume` the tree on display.
    m_rootVolume = m_volume;
    const long seconds = std::lround(m_clock->now() - m_started);
    std::string text = L("%@ em %@ arquivos, medidos em %@ s.", formatBytes(m_root->size), number(m_root->fileCount),
                         std::to_string(seconds));
    const int64_t unreadable = m_root->unreadableTotal();
    if (unreadable > 0) {
        // An empty callback counts as access not granted, so the text then suggests granting it.
        const bool granted = hasFullDiskAccess && hasFullDiskAccess();
        text += " ";
        text += granted ? L("%@ pastas protegidas pelo macOS ficaram de fora.", number(unreadable))
                        : L("%@ pastas sem permissão ficaram de fora (dê Acesso Total ao Disco para medir tudo).",
                            number(unreadable));
    }
    m_status = std::move(text);
    show(m_root);
    return true;
}

int DiskViewModel::beginMeasure()
{
    // A counter rather than a flag, since several folders may be measured at once. `m_busy` is not
    // touched, so browsing stays possible meanwhile.
    ++m_measuring;
    return m_generation;
}

bool DiskViewModel::finishMeasure(int generation, const std::shared_ptr<DiskNode>& node,
                                  std::shared_ptr<DiskNode> result)
{
    // Counted down before the generation is checked: a measurement overtaken by a new analysis has
    // ended too, and would otherwise keep `spinning` true for good.
    if (m_measuring > 0)
        --m_measuring;
    // The node belongs to the tree of that analysis; after a newer one it is no longer shown anywhere.
    if (generation != m_generation || !result || !node || !m_root)
        return false;
    // The graft comes first because `show` builds the rows from the node's children and sums. When
    // the measurement failed, the return above leaves the folder pruned, so it can be opened
    // again.
    graft(node, *result);
    show(node);
    return true;
}

void DiskViewModel::show(const std::shared_ptr<DiskNode>& node)
{
    m_current = node;
    if (!node) {
        m_rows.clear();
        return;
    }
    std::optional<int64_t> used;
    // Used space is compared only with the root of a volume's analysis. For a subfolder, the rest
    // of the volume would wrongly turn up as a system row.
    if (node == m_root && m_rootVolume)
        used = m_rootVolume->used();
    m_rows = rowsFor(*node, used);
}

std::optional<size_t> DiskViewModel::goUp()
{
    if (!m_current)
        return std::nullopt;
    std::shared_ptr<DiskNode> parent = m_current->parent.lock();
    if (!parent)
        return std::nullopt;
    // Keeps the folder just left, as `show` replaces `m_current`. The row is then found by
    // identity of the node, not by name; an empty answer after the loop still means the parent is
    // now shown.
    const std::shared_ptr<DiskNode> left = m_current;
    show(parent);
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].kind == Row::Kind::node && m_rows[i].node == left)
            return i;
    return std::nullopt;
}

bool DiskViewModel::canGoUp() const { return m_current && !m_current->parent.expired() && !m_busy; }

std::string DiskViewModel::pathLabel() const
{
    if (!m_current)
        return {};
    std::vector<const DiskNode*> chain;
    // Parent links are weak, so these strong references keep the raw pointers in `chain` valid
    // until the text is joined.
    std::vector<std::shared_ptr<DiskNode>> keep;
    for (std::shared_ptr<DiskNode> n = m_current; n; n = n->parent.lock()) {
        chain.push_back(n.get());
        keep.push_back(n);
    }
    std::string out;
    // The chain was collected from the current folder upwards and is read backwards, giving for
    // example "Disk  ›  Users  ›  Shared".
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!out.empty())
            out += kSeparator;
        const DiskNode* n = *it;
        if (n == m_root.get())
            out += m_rootVolume ? display(m_rootVolume->name) : display(n->path());
        else
            out += display(n->name);
    }
    return out;
}

std::string DiskViewModel::pathToolTip() const { return m_current ? display(m_current->path()) : std::string(); }

int64_t DiskViewModel::systemBytes() const
{
    // Taken from the rows rather than computed again, so the total and the shares agree with
    // whether the system row passed its threshold; 0 without one.
    int64_t bytes = 0;
    for (const Row& r : m_rows)
        if (r.kind == Row::Kind::system)
            bytes += r.bytes;
    return bytes;
}

// At a volume's root with a system row the rows share out the volume's used space, so that is the total
// shown: no row is ever larger than the total it is a part of.
std::string DiskViewModel::folderTotal() const
{
    return m_current ? formatBytes(m_current->size + systemBytes()) : std::string();
}

DiskAdvice::Verdict DiskViewModel::summaryVerdict() const
{
    // Loose files and grouped folders have no path of their own, so they borrow the current
    // folder's verdict when it has one of these three levels. Any other level falls back to advice
    // to check first.
    if (m_current) {
        DiskAdvice::Verdict own = DiskAdvice::verdict(m_current->path(), true);
        if (own.level == DiskAdvice::Level::keep || own.level == DiskAdvice::Level::apps
            || own.level == DiskAdvice::Level::safe)
            return own;
    }
    return {DiskAdvice::Level::review, "Confira antes", "Arquivos direto nesta pasta. Confira um por um antes de apagar."};
}

DiskViewModel::RowText DiskViewModel::rowText(size_t index) const
{
    RowText t;
    // An index past the end gives a blank row instead of reading outside `m_rows`.
    if (index >= m_rows.size())
        return t;
    const Row& row = m_rows[index];
    t.kind = row.kind;

    DiskAdvice::Verdict verdict;
    switch (row.kind) {
    case Row::Kind::node: {
        const DiskNode& n = *row.node;
        const std::string path = n.path();
        t.icon = Icon::node;
        t.title = display(n.name);
        if (n.isDirectory)
            t.subtitle = n.fileCount == 1 ? L("1 arquivo") : L("%@ arquivos", number(n.fileCount));
        else
            t.subtitle = L("Arquivo");
        t.toolTip = display(path);
        // Judged on the raw path, not on the repaired text of the tooltip, whose replacement
        // characters would alter the name.
        verdict = DiskAdvice::verdict(path, n.isDirectory);
        break;
    }
    case Row::Kind::loose:
        t.icon = Icon::multipleDocuments;
        t.title = L("Arquivos soltos nesta pasta");
        t.subtitle = row.count == 1 ? L("1 arquivo") : L("%@ arquivos", number(row.count));
        verdict = summaryVerdict();
        break;
    case Row::Kind::others:
        t.icon = Icon::folder;
        t.title = L("Outras %@ pastas pequenas", number(row.count));
        t.subtitle = L("Somadas numa linha só");
        verdict = summaryVerdict();
        break;
    case Row::Kind::system:
        t.icon = Icon::computer;
        t.title = L("Sistema e outros");
        t.titleSecondary = true;
        t.subtitle = L("Memória virtual, instantâneos e áreas do macOS que não aparecem como pastas");
        verdict = {DiskAdvice::Level::keep, "Não apague",
                   "Gerenciado pelo macOS: ele libera este espaço sozinho quando precisa."};
        break;
    }
    verdict = translated(verdict);
    t.adviceLevel = verdict.level;
    t.adviceTitle = "● " + verdict.text;
    t.adviceDetail = verdict.detail;

    // Shares relate to the folder; at a volume's root with a system row, to the volume's used space.
    const double denominator = (m_current ? static_cast<double>(std::max<int64_t>(m_current->size, 1)) : 1.0)
        + static_cast<double>(systemBytes());
    // At a volume's root with 490 GB found and a system row of 10 GB, the denominator is 500 GB:
    // the system row gets 2% and a folder of 250 GB gets 50%. The minimum of 1 keeps an empty
    // folder from dividing by zero.
    t.share = static_cast<double>(row.bytes) / denominator;
    // The system row is gray whatever its share; the others turn orange only above 0.4.
    t.shareColor = row.kind == Row::Kind::system ? BarColor::gray
                 : t.share > 0.4                  ? BarColor::orange
                                                  : BarColor::accent;
    t.percent = percent(t.share);
    t.size = formatBytes(row.bytes);
    return t;
}

const DiskViewModel::Row* DiskViewModel::rowAt(std::optional<size_t> index) const
{
    // The pointer returned below points into `m_rows` and holds only until `show` or `begin`
    // changes them.
    if (!index || *index >= m_rows.size())
        return nullptr;
    return &m_rows[*index];
}

DiskViewModel::OpenAction DiskViewModel::openAction(std::optional<size_t> index) const
{
    const Row* row = rowAt(index);
    // Summary rows have no node to open, and nothing opens while an analysis runs.
    if (m_busy || !row || row->kind != Row::Kind::node)
        return {};
    if (!row->node->isDirectory)
        return {OpenAction::Kind::reveal, row->node};
    // A pruned folder needs its second measurement before its contents can be listed;
    // `finishMeasure` then shows it.
    if (row->node->pruned)
        return {OpenAction::Kind::measure, row->node};
    return {OpenAction::Kind::show, row->node};
}

std::optional<std::string> DiskViewModel::revealPath(std::optional<size_t> index) const
{
    const Row* row = rowAt(index);
    if (row && row->kind == Row::Kind::node)
        return row->node->path();
    // A summary row, or no row at all, falls back to the folder being shown. `copyPath` has no
    // such fallback and returns nothing in that case.
    if (m_current)
        return m_current->path();
    return std::nullopt;
}

std::optional<std::string> DiskViewModel::copyPath(std::optional<size_t> index) const
{
    const Row* row = rowAt(index);
    if (row && row->kind == Row::Kind::node)
        return row->node->path();
    return std::nullopt;
}
