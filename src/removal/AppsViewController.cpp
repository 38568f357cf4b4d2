#include "removal/AppsViewController.h"

AppsViewController::AppsViewController(QObject* parent) : ViewController(parent) {}

void AppsViewController::loadView()
{
    // An empty page until the tab's screen is built here.
    setView(new QWidget);
}
