#include "memory/MemoryViewController.h"

MemoryViewController::MemoryViewController(QObject* parent) : ViewController(parent) {}

void MemoryViewController::loadView()
{
    // An empty page until the tab's screen is built here.
    setView(new QWidget);
}
