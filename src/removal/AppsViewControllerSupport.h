#pragma once

// Small helpers shared by the uninstall tab's source files.

#include "removal/AppsViewController.h"
#include "ui/Appearance.h"

#include <QLabel>
#include <QPointer>
#include <QString>
#include <string>

namespace AppsViewSupport {

inline QString qs(const std::string& text) { return QString::fromStdString(text); }

// Jobs hand their results back only while the tab still exists.
using Guard = QPointer<AppsViewController>;

// A total is never cut short ("7 item…"): the label takes the width its whole text needs, and the
// row's other parts make room.
inline void setWholeText(QLabel* label, const std::string& text)
{
    label->setText(qs(text));
    const QMargins m = label->contentsMargins();
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance(label->text()) + m.left() + m.right() + 1);
}

inline void setWarningColor(QLabel* label, SystemColor color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Appearance::color(color, Appearance::effective(label)));
    label->setPalette(palette);
}

}  // namespace AppsViewSupport
