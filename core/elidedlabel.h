#pragma once

#include <QLabel>
#include <QString>

// A plain-text label that shows as much of each line of its text as its width holds,
// ending in "…", and keeps the whole text as text() and its tooltip.
class ElidedLabel final : public QLabel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ElidedLabel)

public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    void setWholeText(const QString &text);
    // What the label shows at its width now.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};
