/*
 * Turns a plain Return press into a call of onReturn; without a callback the key goes to QWidget.
 */
#include "ui/ReturnPage.h"

#include <QKeyEvent>

void ReturnPage::keyPressEvent(QKeyEvent* event)
{
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (isReturn && event->modifiers() == Qt::NoModifier && onReturn) {
        onReturn();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}
