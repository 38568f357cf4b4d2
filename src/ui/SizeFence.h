#pragma once

#include <QPointer>
#include <QSize>
#include <QSizePolicy>
#include <QWidget>

// Holds one view and tells the layout around it of a new size only when the view's size hints,
// limits or policy really changed. A label whose digits change every few seconds then redraws
// alone, instead of having every layout from it up to its page worked out again for the same sizes.
// The view fills the fence, and the fence is shown and hidden with it.
class SizeFence : public QWidget {
    Q_OBJECT
public:
    explicit SizeFence(QWidget* content, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Shape {
        QSize hint;
        QSize minimumHint;
        QSize minimum;
        QSize maximum;
        QSizePolicy policy;
        bool operator==(const Shape&) const = default;
    };
    Shape shapeOfContent() const;
    // Passes a changed shape on to the layout around; a same one stops here.
    void passOnChanges();

    QPointer<QWidget> m_content;  // gone when deleted on its own
    Shape m_shape;
};

namespace UI {
// The view inside a fence of its own, for a view whose text changes often but whose size seldom does.
QWidget* fenced(QWidget* view);
}
