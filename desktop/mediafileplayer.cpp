#include "desktop/mediafileplayer.h"

#include <QEventLoop>
#include <QTimer>
#include <QUrl>

#include <fcntl.h>
#include <unistd.h>

MediaFilePlayer::MediaFilePlayer(QObject *parent)
    : QObject(parent) {
    m_player.setAudioOutput(&m_output);
    connect(&m_player, &QMediaPlayer::playbackStateChanged, this, &MediaFilePlayer::stateChanged);
    connect(&m_player, &QMediaPlayer::sourceChanged, this, &MediaFilePlayer::stateChanged);
}

void MediaFilePlayer::close() {
    m_player.stop();
    m_player.setSource(QUrl());
    m_file.close();
}

bool MediaFilePlayer::open(const QByteArray &fileName) {
    close();
    const quint64 open = ++m_opens;
    // A URL cannot carry a name that is not UTF-8, so the file is opened here by
    // its very bytes and the player reads it through the descriptor's own name.
    const int descriptor = fileName.isEmpty() ? -1 : ::open(fileName.constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    if (!m_file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return false;
    }

    QEventLoop loading;
    connect(&m_player, &QMediaPlayer::mediaStatusChanged, &loading,
            [&loading](QMediaPlayer::MediaStatus status) {
                if (status != QMediaPlayer::LoadingMedia)
                    loading.quit();
            });
    connect(&m_player, &QMediaPlayer::errorOccurred, &loading, &QEventLoop::quit);
    QTimer::singleShot(kOpenTimeout, &loading, &QEventLoop::quit);
    m_player.setSource(QUrl::fromLocalFile(QStringLiteral("/proc/self/fd/%1").arg(descriptor)));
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
