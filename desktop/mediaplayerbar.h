#pragma once

#include <QWidget>

class MediaFilePlayer;
class QToolButton;

// The window's media player: its Play, Pause and Stop buttons, enabled by the
// player's state, over a player made on the first file to play.
class MediaPlayerBar final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MediaPlayerBar)

public:
    explicit MediaPlayerBar(QWidget *parent = nullptr);

    // Closes the current file, opens fileName and starts playing it. False when
    // opening or starting failed.
    bool playFile(const QByteArray &fileName);

    QToolButton *playButton() const { return m_play; }
    QToolButton *pauseButton() const { return m_pause; }
    QToolButton *stopButton() const { return m_stop; }

private:
    void updateButtons();

    QToolButton *m_play;
    QToolButton *m_pause;
    QToolButton *m_stop;
    MediaFilePlayer *m_player = nullptr;
};
