/*
 * Runs the tab that finds, lists and trashes files left behind by applications. Scan, term search
 * and removal share one path: start() marks the tab busy and empties the list, a job on workQueue
 * does the slow work through functions copied out of services, and runOnMain brings the result to
 * finish(), which fills the list and ends the busy state. Widgets and the busy flag are touched
 * outside the jobs, on the main thread. The jobs hold a QPointer to the controller, so the tab may
 * close while one runs.
 */
#include "removal/OrphansViewController.h"

#include "text/Localization.h"
#include "platform/Unicode.h"
#include "removal/AppCatalog.h"
#include "removal/ItemListController.h"
#include "removal/LeftoverFinder.h"
#include "removal/RemovalReport.h"
#include "ui/Bytes.h"
#include "ui/FileSize.h"
#include "ui/Label.h"
#include "ui/ReturnPage.h"
#include "ui/Spinner.h"
#include "ui/UI.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// A total is never cut short ("7 item…"): the label takes the width its whole text needs, and the
// row's other parts make room.
void setWholeText(QLabel* label, const std::string& text)
{
    label->setText(qs(text));
    const QMargins m = label->contentsMargins();
    // The extra pixel leaves room for rounding: a text of 60 pixels with side margins of 2 gets
    // 65. An empty text shrinks the minimum again, so an old total holds no space.
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance(label->text()) + m.left() + m.right() + 1);
}

using Guard = QPointer<OrphansViewController>;

// A search field whose Return stops at the field instead of reaching the page's default action.
class TermField : public QLineEdit {
protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // The base class goes first, because it emits returnPressed and may leave the event
        // ignored. Accepting afterwards keeps Return from travelling up to the page, where it
        // would start an orphan scan on top of the term search.
        QLineEdit::keyPressEvent(event);
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
            event->accept();
    }
};

}  // namespace

// These functions capture nothing, so copies of them can run on the work queue after the
// controller is gone.
OrphansViewController::Services OrphansViewController::defaultServices()
{
    Services s;
    s.installedIDs = [] {
        std::set<std::string> ids;
        for (const InstalledAppRef& app : AppCatalog::scan()) {
            if (app->bundleID)
                ids.insert(*app->bundleID);
            // Embedded bundles count as installed too; otherwise the files of a helper inside an
            // installed application could be listed as orphans. An application without an
            // identifier of its own still adds its nested ones.
            for (const std::string& nested : app->nestedIDs())
                ids.insert(nested);
        }
        return ids;
    };
    s.findOrphans = [](const std::set<std::string>& installed) { return LeftoverFinder::orphans(installed); };
    s.findLeftovers = [](const SearchTerms& terms) { return LeftoverFinder::find(terms); };
    s.remove = [](const std::vector<FoundItemRef>& items, const std::vector<std::string>& terminate, bool allowOCLP) {
        return Remover::perform(items, terminate, allowOCLP);
    };
    s.beep = [] { QApplication::beep(); };
    return s;
}

OrphansViewController::OrphansViewController(QObject* parent)
    : ViewController(parent),
      services(defaultServices()),
      list(new ItemListController(this)),
      workQueue(std::make_unique<SerialQueue>("tidelark.orphans", SerialQueue::Priority::UserInitiated))
{
}

OrphansViewController::~OrphansViewController()
{
    // A long scan may still be running: it ends on its own and its result finds no tab.
    SerialQueue::release(std::move(workQueue));
}

void OrphansViewController::loadView()
{
    auto* page = new ReturnPage;
    setView(page);

    scanButton = UI::button("Procurar resíduos órfãos", this, [this] { scanOrphans(); });
    scanButton->setDefault(true);
    termField = new TermField;
    termField->setPlaceholderText(qs(L("ou busque por nome ou ID (ex.: Spotify, com.spotify.client)")));
    termField->setClearButtonEnabled(true);
    termField->setMinimumWidth(320);
    // The search runs when the user confirms the whole term, not on every keystroke.
    connect(termField, &QLineEdit::returnPressed, this, [this] { searchTerm(); });
    searchButton = UI::button("Buscar", this, [this] { searchTerm(); });
    // Return starts the scan, as a default button does; the search field keeps its own Return.
    page->onReturn = [this] { scanOrphans(); };

    spinner = new Spinner;
    status = UI::label("Procure arquivos deixados por apps que não estão mais instalados.", 12, UI::Weight::regular,
                       SystemColor::secondaryLabel);
    Label* note = UI::label("Nada vem marcado: confira cada item. Arquivos da Apple e do OpenCore Legacy Patcher são "
                            "sempre ignorados.",
                            11, UI::Weight::regular, SystemColor::tertiaryLabel);
    totalLabel = UI::label("", 12, UI::Weight::medium);

    selectAllButton = UI::button("Selecionar tudo", this, [this] { selectAllClicked(); });
    selectNoneButton = UI::button("Nenhum", this, [this] { selectNoneClicked(); });
    revealButton = UI::button("Revelar no Finder", this, [this] { revealClicked(); });
    removeButton = UI::button("Mover para o Lixo", this, [this] { removeClicked(); });
    UI::setBezelColor(removeButton, SystemColor::red);
    // updateTotals uses the total label and the remove button, which exist once the view is
    // loaded, hence both tests.
    list->onSelectionChange = [guard = Guard(this)] {
        if (guard && guard->isViewLoaded())
            guard->updateTotals();
    };

    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);
    column->addWidget(UI::hstack({scanButton, UI::spacer(), termField, searchButton}, 8));
    column->addWidget(UI::hstack({spinner, status}, 6));
    column->addWidget(note);
    column->addWidget(list->scrollView, 1);
    column->addWidget(UI::hstack(
        {selectAllButton, selectNoneButton, revealButton, UI::spacer(), totalLabel, removeButton}, 8));

    // Comes last because it needs totalLabel and removeButton. With nothing checked yet it leaves
    // the total blank and the remove button disabled.
    updateTotals();
}

// Needs a loaded view, since the spinner, status and button pointers are null before that. A
// finish() must follow, or the tab stays busy and refuses further scans and searches.
void OrphansViewController::start(const std::string& statusText)
{
    busy = true;
    spinner->startAnimation();
    status->setText(qs(statusText));
    // Emptying the list also empties the selection, so the remove button has nothing to act on
    // during the job. A caller that needs the old items must copy them first.
    list->set({});
    scanButton->setEnabled(false);
}

// Counterpart of start(), to be run on the main thread. Callers pass both texts ready made, and
// the item count decides which one is shown.
void OrphansViewController::finish(const std::vector<FoundItemRef>& items, const std::string& empty,
                                   const std::string& found)
{
    busy = false;
    spinner->stopAnimation();
    scanButton->setEnabled(true);
    list->set(items);
    status->setText(qs(items.empty() ? empty : found));
}

void OrphansViewController::scanOrphans()
{
    // Disabling the button is not enough, because Return on the page calls this directly.
    if (busy)
        return;
    start(L("Analisando as pastas Library…"));
    // The functions are copied into the job, so it reads no member of the controller from the
    // queue's thread. Collecting the installed identifiers happens there too, which keeps the
    // window responsive.
    workQueue->async([guard = Guard(this), installedIDs = services.installedIDs, findOrphans = services.findOrphans] {
        std::vector<FoundItemRef> items = findOrphans(installedIDs());
        runOnMain(guard, [items = std::move(items)](OrphansViewController& self) {
            self.finish(items, L("Nenhum resíduo órfão encontrado. 🎉"),
                        L("%d possível(is) resíduo(s) órfão(s).", items.size()));
        });
    });
}

void OrphansViewController::searchTerm()
{
    const std::string term = termField->text().trimmed().toStdString();
    // Counts Unicode scalars, not bytes: "né" takes 3 bytes in UTF-8 but is 2 characters, so it is
    // refused, while "São" passes with 3.
    const size_t characters = Unicode::scalars(term).size();
    if (busy || characters < 3) {
        // A short term beeps, but a long enough one typed during a running job is dropped
        // silently. The beep function may be unset, and calling an empty std::function throws.
        if (characters <= 2 && services.beep)
            services.beep();
        return;
    }
    start(L("Procurando \"%@\"…", term));
    workQueue->async([guard = Guard(this), term, find = services.findLeftovers] {
        // For example, "com.example.app" goes to ids, "Example" to names, and "Example 2.0" also
        // to names because of its space.
        SearchTerms terms;
        // A dotted word is taken as a bundle identifier, anything else as a name; both as typed.
        if (term.find('.') != std::string::npos && term.find(' ') == std::string::npos)
            terms.ids = {term};
        else
            terms.names = {term};
        std::vector<FoundItemRef> items = find(terms);
        // LeftoverFinder::find hands back likely items already selected, which suits a known
        // application but not a typed word. The marks are cleared here, before the list shows the
        // items.
        for (const FoundItemRef& item : items)
            item->setSelected(false);
        runOnMain(guard, [term, items = std::move(items)](OrphansViewController& self) {
            self.finish(items, L("Nada encontrado para \"%@\".", term),
                        L("%d item(ns) relacionados a \"%@\".", items.size(), term));
        });
    });
}

void OrphansViewController::selectAllClicked() { list->setAll(true); }

void OrphansViewController::selectNoneClicked() { list->setAll(false); }

void OrphansViewController::revealClicked() { list->revealSelected(); }

void OrphansViewController::updateTotals()
{
    // The ellipsis after the size tells that some sizes are still being worked out, so the total
    // shown is not final.
    const std::vector<FoundItemRef> checked = list->selectedItems();
    removeButton->setEnabled(!checked.empty());
    if (checked.empty())
        setWholeText(totalLabel, {});
    else
        setWholeText(totalLabel, (L("%d item(ns)", checked.size()) + " · " + formatBytes(list->selectedBytes())
                               + (list->sizesPending() ? "…" : "")));
}

void OrphansViewController::removeClicked()
{
    if (!hasWindow())
        return;
    // This selection feeds the question's count and size; the sheet's answer reads the selection
    // again.
    const std::vector<FoundItemRef> checked = list->selectedItems();
    if (checked.empty())
        return;
    auto alert = UI::alert(L("Mover %d item(ns) para o Lixo?", checked.size()),
                           formatBytes(list->selectedBytes()) + ". " + L("Você pode recuperá-los no Lixo até esvaziá-lo."),
                           UI::AlertStyle::warning, {"Mover para o Lixo", "Cancelar"});
    UI::setDestructive(*alert, 0);
    // The sheet and the removal both outlast this function, so the window is held by a pointer
    // that turns null if it is destroyed.
    QPointer<QWidget> window = view()->window();
    UI::beginSheet(std::move(alert), window, [guard = Guard(this), window](int response) {
        // Response 0 is the first button, the one that moves the items. Cancelling, or a tab that
        // has gone in the meantime, leaves everything as it was.
        if (response != 0 || !guard || !guard->isViewLoaded())
            return;
        OrphansViewController& self = *guard;
        // Both copies must be taken before start() empties the list: the full list to rebuild the
        // view afterwards, the checked items for the job.
        const std::vector<FoundItemRef> remembered = self.list->items;
        const std::vector<FoundItemRef> chosen = self.list->selectedItems();
        self.start(L("Movendo para o Lixo…"));
        self.workQueue->async([guard, remembered, chosen, window, remove = self.services.remove] {
            const RemovalResult result = remove(chosen, {}, false);
            runOnMain(guard, [remembered, result, window](OrphansViewController& self) {
                std::vector<FoundItemRef> remaining;
                for (const FoundItemRef& item : remembered) {
                    // The disk decides what stays listed, not the removal result. With 5 items, 3
                    // of them checked and 1 of those failing, 3 remain: the 2 unchecked ones and
                    // the failed one.
                    if (!pathExists(item->path))
                        continue;
                    // An item that could not be moved is unchecked as well, so another attempt
                    // needs a new choice.
                    item->setSelected(false);
                    remaining.push_back(item);
                }
                self.finish(remaining, L("Concluído."), L("Itens restantes da busca."));
                // The list is refreshed before the report appears over it. The window may have
                // been closed or hidden during the removal, and then the report is skipped.
                if (window && window->isVisible())
                    UI::beginSheet(UI::alert("Concluído", RemovalReport::text(result, false)), window);
            });
        });
    });
}
