#pragma once

#include "ui/ViewController.h"

// The temperature tab.
class TemperatureViewController : public ViewController {
    Q_OBJECT
public:
    explicit TemperatureViewController(QObject* parent = nullptr);

protected:
    void loadView() override;
};
