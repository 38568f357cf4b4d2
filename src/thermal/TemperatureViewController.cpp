#include "thermal/TemperatureViewController.h"

TemperatureViewController::TemperatureViewController(QObject* parent) : ViewController(parent) {}

void TemperatureViewController::loadView()
{
    // An empty page until the tab's screen is built here.
    setView(new QWidget);
}
