/*
 * Builds three buttons and forwards their clicks to a player that playFile creates on first use
 * and then keeps. From then on the player's stateChanged signal drives updateButtons, so the
 * buttons follow playback however it changed. Before that the player pointer is null and clicks do
 * nothing.
 */
#include "desktop/mediaplayerbar.h"

#include "desktop/mediafileplayer.h"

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

    connect(m_play, &QToolButton::clicked, this, [this] {
        if (m_player)
            m_player->play();
    });
    connect(m_pause, &QToolButton::clicked, this, [this] {
        if (m_player)
            m_player->pause();
    });
    connect(m_stop, &QToolButton::clicked, this, [this] {
        if (m_player)
            m_player->stop();
    });
}

bool MediaPlayerBar::playFile(const QByteArray &fileName) {
    if (!m_player) {
        m_player = new MediaFilePlayer(this);
        // Connected before open(), so that the changes made while opening reach the buttons too.
        connect(m_player, &MediaFilePlayer::stateChanged, this, &MediaPlayerBar::updateButtons);
    }
    // A failed open skips play(); the file that played before is closed by then.
    return m_player->open(fileName) && m_player->play();
}

// Runs only on the player's signal, so m_player is set here.
void MediaPlayerBar::updateButtons() {
    // Without a file every button stays usable, as at the start; they do nothing then.
    const bool hasFile = m_player->hasFile();
    const QMediaPlayer::PlaybackState state = m_player->playbackState();
    // With a paused file, for example, Play and Stop are enabled and Pause is not.
    m_play->setEnabled(!hasFile || state != QMediaPlayer::PlayingState);
    m_pause->setEnabled(!hasFile || state == QMediaPlayer::PlayingState);
    m_stop->setEnabled(!hasFile || state != QMediaPlayer::StoppedState);
}
