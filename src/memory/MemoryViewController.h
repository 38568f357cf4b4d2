#pragma once

#include "ui/ViewController.h"

// The memory tab.
class MemoryViewController : public ViewController {
    Q_OBJECT
public:
    explicit MemoryViewController(QObject* parent = nullptr);

protected:
    void loadView() override;
};
