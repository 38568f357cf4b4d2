#pragma once

#include "ui/ViewController.h"

class CachesViewController;
class DiskViewController;
class QButtonGroup;
class QWidget;

// The cleaning tab: a two-segment picker switches its content between the caches view and the disk view.
// Both controllers live as long as the tab; a view is built the first time its segment is shown.
class CleaningViewController : public ViewController {
    Q_OBJECT
public:
    explicit CleaningViewController(QObject* parent = nullptr);

    // The first segment's controller, "Caches de apps".
    CachesViewController* const caches;
    // The second segment's controller, "Espaço em disco".
    DiskViewController* const disk;

    // The segment shown: 0 caches, 1 disk.
    int selectedSegment() const;
    // Selects a segment as a click on it does.
    void selectSegment(int index);

protected:
    void loadView() override;

private:
    void show(int index);

    QButtonGroup* m_picker = nullptr;
    QWidget* m_content = nullptr;
};
