#pragma once

#include "ui/ViewController.h"

// The cleaning tab, with the caches and disk views.
class CleaningViewController : public ViewController {
    Q_OBJECT
public:
    explicit CleaningViewController(QObject* parent = nullptr);

protected:
    void loadView() override;
};
