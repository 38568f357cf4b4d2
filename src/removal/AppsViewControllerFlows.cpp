/*
 * Runs the tab's two longer operations, a leftover search for the chosen application and the
 * removal of checked items, as jobs on the serial work queue whose results return to the main
 * thread. select() takes a generation number from the model so that a late search result can be
 * recognised and dropped. removeClicked gathers the confirmations and passes its own copies of the
 * application and items to performRemoval, which ends by calling select() again, with the
 * application if its bundle still exists and with null if it is gone.
 */
#include "removal/AppsViewController.h"

#include "platform/Paths.h"
#include "removal/AppsViewControllerSupport.h"
#include "removal/ItemListController.h"
#include "ui/Label.h"
#include "ui/Spinner.h"
#include "ui/TableView.h"
#include "ui/FileSize.h"
#include "ui/UI.h"

#include <QMessageBox>
#include <QPushButton>

// The uninstall tab's flows: choosing an application and searching its leftovers, and removing the
// checked items after the confirmation sheet, with the report after it.

using namespace AppsViewSupport;

// Choosing an application

void AppsViewController::select(const InstalledAppRef& app)
{
    // Each step replaces something of the previous choice: the generation outdates its pending
    // search, the empty list takes its items off the screen, and the details change before the new
    // search begins.
    const int generation = m_apps.choose(app);
    list->set({});
    showDetails(app.get());
    // With no application or a protected one there is nothing to search, so the list stays empty
    // and the totals are refreshed here.
    if (!app || app->isProtected) {
        updateTotals();
        return;
    }

    // The job gets its own copies of the catalogue and the search function, because m_apps and
    // services belong to the main thread and may change while it runs.
    workQueue->async([guard = Guard(this), app, catalogue = m_apps.allApps(), generation, find = services.findLeftovers] {
        std::vector<FoundItemRef> found = find(AppsModel::searchTerms(app, catalogue));
        runOnMain(guard, [app, generation, found = std::move(found)](AppsViewController& self) {
            // A newer choice superseded this search: its result must not reach the list.
            if (!self.m_apps.isCurrent(generation))
                return;
            self.spinner->stopAnimation();
            self.list->set(AppsModel::items(*app, found));
            self.scanStatus->setText(qs(AppsModel::foundStatus(found.size())));
        });
    });
}

void AppsViewController::selectAllItems() { list->setAll(true); }

void AppsViewController::selectNoItems() { list->setAll(false); }

void AppsViewController::reveal() { list->revealSelected(); }

// Removing

void AppsViewController::removeClicked()
{
    // Holding a reference of its own keeps the application alive through the alerts, even if the
    // choice changes meanwhile.
    const InstalledAppRef app = m_apps.selectedApp();
    if (!app || !hasWindow())
        return;
    const std::vector<FoundItemRef> checked = list->selectedItems();
    if (checked.empty()) {
        if (services.beep)
            services.beep();
        return;
    }
    const bool uninstalling = AppsModel::uninstalls(checked);
    // Some cases need an extra question first. Its button at position 1 means go on; any other
    // answer, or having no runModal function, cancels.
    if (const auto ask = AppsModel::firstAsk(*app, uninstalling)) {
        auto alert = UI::alert(ask->title, ask->message, UI::AlertStyle::critical, ask->buttons, view()->window());
        UI::setDestructive(*alert, 1);
        if (!services.runModal || services.runModal(*alert) != 1)
            return;
    }
    const AppsModel::Alert confirmation = AppsModel::confirmation(*app, checked, list->selectedBytes());
    auto alert = UI::alert(confirmation.title, confirmation.message, UI::AlertStyle::warning, confirmation.buttons);
    // In this alert the confirming button is at position 0, unlike the first question, where it is
    // at 1.
    UI::setDestructive(*alert, 0);
    // The sheet returns at once and answers later, so the callback carries the items by value and
    // checks that the tab and its view still exist.
    UI::beginSheet(std::move(alert), view()->window(),
                   [guard = Guard(this), app, checked, uninstalling](int response) {
                       if (response == 0 && guard && guard->isViewLoaded())
                           guard->performRemoval(app, checked, uninstalling);
                   });
}

void AppsViewController::performRemoval(const InstalledAppRef& app, const std::vector<FoundItemRef>& items,
                                        bool uninstalling)
{
    spinner->startAnimation();
    scanStatus->setText(qs(AppsModel::removingStatus(*app, uninstalling)));
    // Changed on the main thread alone, here and in the result handler, so a plain int is enough.
    ++m_removals;
    removeButton->setEnabled(false);

    workQueue->async([guard = Guard(this), app, items, terminate = AppsModel::terminateIDs(*app, uninstalling),
                      remove = services.remove] {
        const RemovalResult result = remove(items, terminate, app->isOCLP);
        runOnMain(guard, [app, result](AppsViewController& self) {
            // Lowered before the select() calls below, which lead to updateTotals; otherwise the
            // finished removal would still count as running.
            --self.m_removals;
            self.spinner->stopAnimation();
            if (self.hasWindow()) {
                const AppsModel::Report report = AppsModel::report(result);
                auto sheet = UI::alert(report.title, report.text,
                                       report.warnings ? UI::AlertStyle::warning : UI::AlertStyle::informational, {"OK"});
                UI::beginSheet(std::move(sheet), self.view()->window());
            }
            // The disk decides which way to go, not the result: the bundle is still there when
            // just leftovers were checked or when removing it failed.
            if (pathExists(app->path())) {
                // A fresh search shows what is left.
                self.m_apps.forgetChoice();
                self.select(app);
            } else {
                // The application leaves the catalogue before applyFilter rebuilds the rows, and
                // the choice is forgotten first so that no row is selected again for it.
                self.m_apps.erase(app);
                self.m_apps.forgetChoice();
                self.applyFilter();
                self.select(nullptr);
                // applyFilter has already reset this flag, so it is raised again to keep clearing
                // the selection from being taken for a user's choice.
                self.m_reloading = true;
                self.appsTable->clearSelection();
                self.m_reloading = false;
            }
        });
    });
}
