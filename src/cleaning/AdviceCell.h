#pragma once

#include <QString>
#include <QWidget>

class Label;

// A wrapping label of at most two lines, the last one cut with an ellipsis when the text goes on.
class DetailLabel : public QWidget {
    Q_OBJECT
public:
    explicit DetailLabel(QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return m_text; }

    // The width the text wraps at.
    int preferredMaxLayoutWidth() const { return m_wrapWidth; }
    void setPreferredMaxLayoutWidth(int width);

    // The lines as drawn.
    QStringList shownLines() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    int m_wrapWidth = 40;
};

// The advice column's cell: "● " and the advice text in the advice colour, over its explanation.
class AdviceCell : public QWidget {
    Q_OBJECT
public:
    explicit AdviceCell(QWidget* parent = nullptr);

    Label* const title;
    DetailLabel* const detail;

protected:
    void resizeEvent(QResizeEvent* event) override;
};
