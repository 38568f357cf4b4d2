#pragma once

#include "ui/ViewController.h"

// The orphan leftovers tab.
class OrphansViewController : public ViewController {
    Q_OBJECT
public:
    explicit OrphansViewController(QObject* parent = nullptr);

protected:
    void loadView() override;
};
