/*
 * Keeps the table, the model's filtered rows and the chosen application in step. Changes to the
 * catalogue, search text or sort order go through applyFilter, which rebuilds the rows and puts
 * the selection back without starting a search. A selection made outside such a rebuild reaches
 * tableViewSelectionDidChange and from there select(), which is how reloadApps and open() start a
 * search: they just select a row. Sizes come in one by one from the background queue and lead to
 * delayed re-sorts.
 */
#include "removal/AppsViewController.h"

#include "text/Localization.h"
#include "platform/Env.h"
#include "platform/PathText.h"
#include "platform/Paths.h"
#include "platform/Trash.h"
#include "platform/Unicode.h"
#include "removal/AppsViewControllerSupport.h"
#include "ui/Label.h"
#include "ui/TableView.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QTimer>

// The uninstall tab's application list: loading the catalogue, filtering and sorting it, measuring its
// sizes, following the table's selection and opening bundles dropped or chosen from any folder.

using namespace AppsViewSupport;

// The catalogue

void AppsViewController::reloadApps(const std::optional<std::string>& selectPath)
{
    // Shown until applyFilter replaces it with the count.
    appsCount->setText(qs(L("Carregando aplicativos…")));
    workQueue->async([guard = Guard(this), scan = services.scanCatalog, selectPath] {
        std::vector<InstalledAppRef> scanned = scan();
        runOnMain(guard, [scanned = std::move(scanned), selectPath](AppsViewController& self) {
            // The rows must be rebuilt before rowOfPath can find the application among them.
            self.m_apps.setCatalogue(scanned);
            self.applyFilter();
            self.computeAppSizes(self.m_apps.unmeasured());
            // An explicit path wins: TIDELARK_APP is read just when the caller gave none.
            const auto path = self.m_apps.pathToSelect(selectPath, selectPath ? std::nullopt : Env::get("TIDELARK_APP"));
            if (!path)
                return;
            const int row = self.m_apps.rowOfPath(*path);
            // A negative row means the path is not among the visible rows, perhaps because the
            // filter hides it; the selection is then left alone.
            if (row >= 0)
                self.selectRow(row, true);
        });
    });
}

void AppsViewController::refreshClicked()
{
    // The choice is handed on as a path, to be looked up again once the new catalogue is in place.
    const InstalledAppRef& chosen = m_apps.selectedApp();
    reloadApps(chosen ? std::optional<std::string>(chosen->path()) : std::nullopt);
}

// Measures the given applications in a single background job but posts each size as soon as it is
// known, so the table fills in gradually.
void AppsViewController::computeAppSizes(const std::vector<InstalledAppRef>& toMeasure)
{
    if (toMeasure.empty())
        return;
    appSizeQueue->async([guard = Guard(this), toMeasure, measure = services.measure] {
        for (const InstalledAppRef& app : toMeasure) {
            // Links are resolved first, so a linked bundle is measured at its target.
            const int64_t size = measure(Paths::resolvingSymlinks(app->path()));
            // Stored on the application it was measured for, so no generation is needed.
            runOnMain(guard, [app, size](AppsViewController& self) {
                // Set on the main thread, where the table and the details read it. The row is
                // looked up now because filtering or sorting may have moved or hidden the
                // application since the job began.
                app->setSize(size);
                const int row = self.m_apps.rowOf(app);
                if (row >= 0)
                    self.appsTable->reloadCell(row, 1);
                if (app == self.m_apps.selectedApp())
                    self.updateDetailInfo();
                self.scheduleResort();
            });
        }
    });
}

// Turns the table's first sort descriptor into the model's form; further descriptors are not used.
// The starting state gives {"size", false}, and no descriptor at all gives no sort.
std::optional<AppsModel::Sort> AppsViewController::sort() const
{
    const auto& descriptors = appsTable->sortDescriptors();
    if (descriptors.empty())
        return std::nullopt;
    return AppsModel::Sort {descriptors.front().key.toStdString(), descriptors.front().ascending};
}

// Groups arriving sizes into one re-sort. With the default delay of 1000 ms, sizes arriving 0, 300
// and 900 ms after the first share a single pass, so the rows do not jump with each one.
void AppsViewController::scheduleResort()
{
    if (!m_apps.scheduleResort(sort()))
        return;
    QTimer::singleShot(resortDelay, this, [this] {
        // Reported before the view check, so that an early return does not leave the model
        // believing a re-sort is still pending.
        m_apps.resortDone();
        if (!isViewLoaded())
            return;
        // The table scrolls to the selected row if it was selected before and still is; without a
        // selection the scroll position is not touched.
        const bool hadSelection = selectedRow() >= 0;
        applyFilter();
        const int row = selectedRow();
        if (hadSelection && row >= 0)
            appsTable->scrollTo(m_model->index(row, 0));
    });
}

// Rebuilds the visible rows from the search text and sort order. Reloading the table model
// disturbs its selection, so m_reloading mutes the selection handler until the chosen
// application's row is selected again. If the filter hides that application, no row is selected,
// yet it stays chosen and its details stay on the right.
void AppsViewController::applyFilter()
{
    m_apps.applyFilter(search->text().toStdString(), sort());
    m_reloading = true;
    m_model->reload();
    const int row = m_apps.rowOf(m_apps.selectedApp());
    if (row >= 0)
        selectRow(row, false);
    m_reloading = false;
    appsCount->setText(qs(m_apps.countText()));
}

// Selects one row in place of any other. The current index is moved separately with NoUpdate, so
// keyboard navigation continues from this row without altering the selection a second time.
void AppsViewController::selectRow(int row, bool scroll)
{
    const QModelIndex index = m_model->index(row, 0);
    appsTable->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    appsTable->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    if (scroll)
        appsTable->scrollTo(index);
}

int AppsViewController::selectedRow() const
{
    const QModelIndexList rows = appsTable->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
}

// Also runs when the selection becomes empty, with row -1. The model returns no value when the
// choice should stay as it is.
void AppsViewController::tableViewSelectionDidChange()
{
    if (m_reloading)
        return;
    if (const auto choice = m_apps.choiceForRow(selectedRow()))
        select(*choice);
}

// Opening an application from elsewhere

std::optional<std::string> AppsViewController::droppedApp(const QMimeData* data)
{
    // A null pointer or a drag without a URI list is answered with no path.
    if (!data || !data->hasFormat(QStringLiteral("text/uri-list")))
        return std::nullopt;
    // The URI list as bytes, so a path is never turned into text and back before it is used.
    const std::string list = data->data(QStringLiteral("text/uri-list")).toStdString();
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find('\n', start);
        if (end == std::string::npos)
            end = list.size();
        std::string line = list.substr(start, end - start);
        // Moved on before the checks, so that every continue below goes to the next line. A last
        // line without a newline sets start past the end and finishes the loop.
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // In a URI list, a line starting with # is a comment.
        if (line.empty() || line.front() == '#')
            continue;
        std::string rest;
        if (line.rfind("file:///", 0) == 0)
            rest = line.substr(7);
        else if (line.rfind("file://localhost/", 0) == 0)
            rest = line.substr(16);
        else
            continue;  // not a file on this machine
        const std::string path = Trash::decodePath(rest);
        // Tested after decoding, on the bytes that will be used as the path: it has to be absolute
        // and free of null bytes, which would cut it short in C system calls.
        if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
            continue;
        if (Unicode::lowercased(PathText::extension(path)) == "app")
            return PathText::standardizing(path);
    }
    return std::nullopt;
}

// Handles drags over the table's viewport. Returning true keeps these events from the table's own
// drag handling; all other events go on to the base class.
bool AppsViewController::eventFilter(QObject* watched, QEvent* event)
{
    // Compared by address only: the filter also sees events while the table is being torn down.
    if (watched == m_dropTarget) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both cases.
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (droppedApp(drag->mimeData())) {
                drag->setDropAction(Qt::CopyAction);
                drag->accept();
            } else {
                drag->ignore();
            }
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            if (const auto path = droppedApp(drop->mimeData())) {
                // Announced as a copy, so the drag's source does not treat the bundle as moved
                // away.
                drop->setDropAction(Qt::CopyAction);
                drop->accept();
                open(*path);
            } else {
                drop->ignore();
            }
            return true;
        }
        default: break;
        }
    }
    return ViewController::eventFilter(watched, event);
}

// Opens the panel without blocking; the choice arrives through the accepted signal, and the dialog
// deletes itself on closing. Without a window there is nothing to attach it to.
void AppsViewController::chooseApp()
{
    if (!hasWindow())
        return;
    auto* panel = new QFileDialog(view()->window());
    panel->setObjectName(QStringLiteral("chooseAppPanel"));
    // Bundles are folders here: the panel picks a folder and takes it when it is an .app.
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly, true);
    panel->setDirectory(QFile::decodeName(QByteArray::fromStdString(Paths::underRoot("/Applications"))));
    panel->setLabelText(QFileDialog::Accept, qs(L("Escolher")));
    panel->setWindowModality(Qt::WindowModal);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    connect(panel, &QFileDialog::accepted, this, [this, panel] {
        const QStringList files = panel->selectedFiles();
        if (files.isEmpty())
            return;
        // Converted back to file name bytes, the form in which open() and the model take paths. A
        // folder without the .app extension, in any letter case, is passed over.
        const std::string path = QFile::encodeName(files.front()).toStdString();
        if (Unicode::lowercased(PathText::extension(path)) == "app")
            open(PathText::standardizing(path));
    });
    panel->open();
}

// Brings an application into view and chooses it, whether or not the catalogue has it. If no
// application can be made from the path, it returns before the list or the search text is touched.
void AppsViewController::open(const std::string& appURL)
{
    InstalledAppRef app = m_apps.listed(appURL);
    const bool isNew = !app;
    if (isNew) {
        app = services.makeApp ? services.makeApp(appURL) : nullptr;
        if (!app)
            return;
        m_apps.insertFirst(app);
    }
    {
        // Clearing the search makes sure the filter cannot hide the application. Its signal is
        // blocked because applyFilter is called right after and would otherwise run twice.
        const QSignalBlocker quiet(search);
        search->clear();
    }
    applyFilter();
    if (isNew)
        computeAppSizes(m_apps.unmeasured());
    // Looked up after applyFilter, since sorting may have moved the application away from the top.
    // Selecting its row then starts the search through the selection handler.
    const int row = m_apps.rowOf(app);
    if (row >= 0)
        selectRow(row, true);
}
