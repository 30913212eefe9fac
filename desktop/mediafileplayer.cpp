#include "desktop/mediafileplayer.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

MediaFilePlayer::MediaFilePlayer(QObject *parent)
    : QObject(parent) {
    m_player.setAudioOutput(&m_output);
    connect(&m_player, &QMediaPlayer::playbackStateChanged, this, &MediaFilePlayer::stateChanged);
    connect(&m_player, &QMediaPlayer::sourceChanged, this, &MediaFilePlayer::stateChanged);
}

void MediaFilePlayer::close() {
    m_player.stop();
    m_player.setSource(QUrl());
}

bool MediaFilePlayer::open(const QString &fileName) {
    close();
    const quint64 open = ++m_opens;
    if (fileName.isEmpty())
        return false;

    QEventLoop loading;
    connect(&m_player, &QMediaPlayer::mediaStatusChanged, &loading,
            [&loading](QMediaPlayer::MediaStatus status) {
                if (status != QMediaPlayer::LoadingMedia)
                    loading.quit();
            });
    connect(&m_player, &QMediaPlayer::errorOccurred, &loading, &QEventLoop::quit);
    QTimer::singleShot(kOpenTimeout, &loading, &QEventLoop::quit);
    m_player.setSource(QUrl::fromLocalFile(QFileInfo(fileName).absoluteFilePath()));
    // Opening is a blocking step for the user: clicks wait until it is over.
    if (m_player.mediaStatus() == QMediaPlayer::LoadingMedia && m_player.error() == QMediaPlayer::NoError)
        loading.exec(QEventLoop::ExcludeUserInputEvents);

    if (open != m_opens)
        return false; // a later open, run while this one waited, closed this file
    if (m_player.mediaStatus() == QMediaPlayer::LoadedMedia && m_player.error() == QMediaPlayer::NoError)
        return true;
    close();
    return false;
}

bool MediaFilePlayer::play() {
    if (!hasFile())
        return false;
    m_player.play();
    return true;
}

void MediaFilePlayer::pause() {
    m_player.pause();
}

void MediaFilePlayer::stop() {
    m_player.stop();
}
