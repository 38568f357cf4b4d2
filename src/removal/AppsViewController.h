#pragma once

#include "ui/ViewController.h"

// The uninstall tab.
class AppsViewController : public ViewController {
    Q_OBJECT
public:
    explicit AppsViewController(QObject* parent = nullptr);

protected:
    void loadView() override;
};
