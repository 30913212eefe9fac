#pragma once

#include <QWidget>

class QToolButton;

// The media player's button bar: Play, Pause and Stop.
class MediaPlayerBar final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MediaPlayerBar)

public:
    explicit MediaPlayerBar(QWidget *parent = nullptr);

    QToolButton *playButton() const { return m_play; }
    QToolButton *pauseButton() const { return m_pause; }
    QToolButton *stopButton() const { return m_stop; }

private:
    QToolButton *m_play;
    QToolButton *m_pause;
    QToolButton *m_stop;
};
