#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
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

    void addChild(ViewController* child);
    const std::vector<ViewController*>& childControllers() const { return m_children; }

protected:
    // Builds the view and hands it to setView().
    virtual void loadView() = 0;
    void setView(QWidget* view);

private:
    QPointer<QWidget> m_view;
    std::vector<ViewController*> m_children;
};
