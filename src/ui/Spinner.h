/*
 * Keeps a timer and a step counter, with the timer's own state as the record of whether the sign
 * turns.
 */
#pragma once

#include <QTimer>
#include <QWidget>

// A small spinning busy sign, hidden while stopped.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(QWidget* parent = nullptr);

    void startAnimation();
    void stopAnimation();
    bool isAnimating() const { return m_timer.isActive(); }

    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer m_timer;
    // The newest spoke's index, kept across a stop.
    int m_step = 0;
};
