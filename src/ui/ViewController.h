#pragma once

#include "platform/SerialQueue.h"

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <utility>
#include <vector>

// Owns one screen: builds its view on the first request (loadView) and keeps its child controllers.
class ViewController : public QObject {
    Q_OBJECT
public:
    explicit ViewController(QObject* parent = nullptr);
    ~ViewController() override;

    // The view, built by loadView() on the first call.
    QWidget* view();
    bool isViewLoaded() const { return !m_view.isNull(); }

    // True when the view is loaded and its window is on screen (where sheets and reports can show).
    bool hasWindow();

    void addChild(ViewController* child);
    const std::vector<ViewController*>& childControllers() const { return m_children; }

protected:
    // Builds the view and hands it to setView().
    virtual void loadView() = 0;
    // Called once the view is built, before view() returns it for the first time.
    virtual void viewDidLoad() {}
    void setView(QWidget* view);

private:
    QPointer<QWidget> m_view;
    std::vector<ViewController*> m_children;
};

// Hands work done on a queue back to the main thread, where `block(controller)` runs only while the
// controller and its view still exist: a result that arrives after the screen went away is dropped. The
// guard is made on the main thread; this may be called from any thread.
template <typename Controller, typename Block>
void runOnMain(const QPointer<Controller>& guard, Block block)
{
    MainQueue::async([guard, block = std::move(block)]() mutable {
        if (guard && guard->isViewLoaded())
            block(*guard);
    });
}
