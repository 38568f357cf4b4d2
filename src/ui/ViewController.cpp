/*
 * Builds a screen's view on demand and deletes it at the end unless a parent has taken it.
 */
#include "ui/ViewController.h"

ViewController::ViewController(QObject* parent) : QObject(parent) {}

ViewController::~ViewController()
{
    // A view nobody took into a window or tab dies with its controller.
    if (m_view && !m_view->parent())
        delete m_view.data();
}

QWidget* ViewController::view()
{
    // The QPointer empties itself when the view is destroyed elsewhere, so the next call builds it
    // again.
    if (!m_view) {
        loadView();
        if (!m_view)
            setView(new QWidget);
        viewDidLoad();
    }
    return m_view;
}

void ViewController::setView(QWidget* view) { m_view = view; }

void ViewController::addChild(ViewController* child)
{
    if (!child)
        return;
    m_children.push_back(child);
}

bool ViewController::hasWindow()
{
    if (!isViewLoaded())
        return false;
    QWidget* window = view()->window();
    return window && window->isVisible();
}
