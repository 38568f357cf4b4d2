#include "cleaning/CleaningViewController.h"

CleaningViewController::CleaningViewController(QObject* parent) : ViewController(parent) {}

void CleaningViewController::loadView()
{
    // An empty page until the tab's screen is built here.
    setView(new QWidget);
}
