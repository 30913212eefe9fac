#include "core/elidedlabel.h"

#include <QPainter>
#include <QStyle>

ElidedLabel::ElidedLabel(QWidget *parent)
    : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    // A long text must not widen the fixed window.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setWholeText(const QString &text) {
    setText(text);
    setToolTip(text);
}

QString ElidedLabel::shownText() const {
    QStringList lines = text().split(QLatin1Char('\n'));
    for (QString &line : lines)
        line =
            fontMetrics().elidedText(line.remove(QLatin1Char('\r')), Qt::ElideRight, contentsRect().width());
    return lines.join(QLatin1Char('\n'));
}

void ElidedLabel::paintEvent(QPaintEvent * /*event*/) {
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), int(alignment()), palette(), isEnabled(), shownText(),
                          foregroundRole());
}
