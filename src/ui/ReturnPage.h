#pragma once

#include <QWidget>

#include <functional>

// A screen's page on which Return (or Enter, with no modifier) runs the screen's default action, as a
// default button does in a dialog. A child that takes Return for itself (a search field) accepts the
// key, and the page never sees it.
class ReturnPage : public QWidget {
public:
    explicit ReturnPage(QWidget* parent = nullptr) : QWidget(parent) {}

    std::function<void()> onReturn;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
