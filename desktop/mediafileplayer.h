#pragma once

#include <QAudioOutput>
#include <QFile>
#include <QMediaPlayer>
#include <QObject>

#include <chrono>

// Plays one media file at a time through the default sound output. Creating
// it loads the multimedia back end, so it is only made when first needed.
class MediaFilePlayer final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MediaFilePlayer)

public:
    static constexpr std::chrono::seconds kOpenTimeout{10};

    explicit MediaFilePlayer(QObject *parent = nullptr);

    // Stops and lets go of the open file, if any.
    void close();
    // Closes the open file, then opens fileName (bytes, as the file system has
    // them) and waits, at most kOpenTimeout, until it can be played. False when
    // the file is missing, cannot be played or takes too long; no file is open then.
    bool open(const QByteArray &fileName);
    // Starts or resumes playback in the background; false when no file is open.
    bool play();
    void pause();
    void stop();

    bool hasFile() const { return !m_player.source().isEmpty(); }
    QMediaPlayer::PlaybackState playbackState() const { return m_player.playbackState(); }

Q_SIGNALS:
    // The open file or the playback state changed.
    void stateChanged();

private:
    QAudioOutput m_output;
    QMediaPlayer m_player;
    QFile m_file; // the open media file
    // Counts opens, so that an open that another one overtook while it waited knows it.
    quint64 m_opens = 0;
};
