#include "ui/SizeFence.h"

#include <QEvent>

SizeFence::SizeFence(QWidget* content, QWidget* parent) : QWidget(parent), m_content(content)
{
    const bool hidden = content->testAttribute(Qt::WA_WState_ExplicitShowHide) && content->isHidden();
    content->setParent(this);
    content->move(0, 0);
    if (hidden) {
        content->hide();
        hide();
    }
    m_shape = shapeOfContent();
    setMinimumSize(m_shape.minimum);
    setMaximumSize(m_shape.maximum);
    setSizePolicy(m_shape.policy);
    content->installEventFilter(this);
}

SizeFence::Shape SizeFence::shapeOfContent() const
{
    if (!m_content)
        return {};
    return Shape {m_content->sizeHint(), m_content->minimumSizeHint(), m_content->minimumSize(),
                  m_content->maximumSize(), m_content->sizePolicy()};
}

QSize SizeFence::sizeHint() const { return m_content ? m_content->sizeHint() : QSize(); }

QSize SizeFence::minimumSizeHint() const { return m_content ? m_content->minimumSizeHint() : QSize(); }

bool SizeFence::hasHeightForWidth() const { return m_content && m_content->hasHeightForWidth(); }

int SizeFence::heightForWidth(int width) const { return m_content ? m_content->heightForWidth(width) : -1; }

void SizeFence::passOnChanges()
{
    if (!m_content)
        return;
    const Shape now = shapeOfContent();
    if (now == m_shape)
        return;
    m_shape = now;
    // Each of these lays the layout around out again when it changes what it holds.
    setMinimumSize(now.minimum);
    setMaximumSize(now.maximum);
    if (sizePolicy() != now.policy)
        setSizePolicy(now.policy);
    updateGeometry();
}

bool SizeFence::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::LayoutRequest:  // the content's hints may have changed (it has no layout around it)
        passOnChanges();
        return true;
    case QEvent::Show:  // a change made while hidden was told to nobody
        passOnChanges();
        break;
    case QEvent::ChildRemoved:  // an empty fence takes no room, as a deleted view would not
        if (!m_content || m_content->parentWidget() != this)
            hide();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

bool SizeFence::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_content) {
        if (event->type() == QEvent::ShowToParent)
            show();
        else if (event->type() == QEvent::HideToParent)
            hide();
    }
    return QWidget::eventFilter(watched, event);
}

void SizeFence::resizeEvent(QResizeEvent*)
{
    if (m_content)
        m_content->setGeometry(rect());
}

QWidget* UI::fenced(QWidget* view) { return new SizeFence(view); }
