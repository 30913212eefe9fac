#include "desktop/mediaplayerbar.h"

#include <QHBoxLayout>
#include <QToolButton>

namespace {

QToolButton *playerButton(const QString &text, const QString &name, QWidget *parent) {
    auto *button = new QToolButton(parent);
    button->setText(text);
    button->setObjectName(name);
    return button;
}

} // namespace

MediaPlayerBar::MediaPlayerBar(QWidget *parent)
    : QWidget(parent)
    , m_play(playerButton(QStringLiteral("Play"), QStringLiteral("btnPlay"), this))
    , m_pause(playerButton(QStringLiteral("Pause"), QStringLiteral("btnPause"), this))
    , m_stop(playerButton(QStringLiteral("Stop"), QStringLiteral("btnPlayerStop"), this)) {
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    layout->addWidget(m_play);
    layout->addWidget(m_pause);
    layout->addWidget(m_stop);
}
