#include "removal/OrphansViewController.h"

OrphansViewController::OrphansViewController(QObject* parent) : ViewController(parent) {}

void OrphansViewController::loadView()
{
    // An empty page until the tab's screen is built here.
    setView(new QWidget);
}
