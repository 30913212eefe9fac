#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

class QMenu;
class QSystemTrayIcon;

// The icon in the notification area, where the desktop has one, with its menu
// and the newest line from the board as its tooltip.
class TrayIcon final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TrayIcon)

public:
    static constexpr qsizetype kMaxToolTip = 127;
    // Every line from the board sets the tooltip; the desktop hears of it at most this often.
    static constexpr int kToolTipInterval = 100; // ms

    TrayIcon(bool available, QObject *parent = nullptr);
    ~TrayIcon() override;

    bool isAvailable() const { return m_icon != nullptr; }
    void setToolTip(const QByteArray &text);
    const QByteArray &toolTip() const { return m_toolTip; }

Q_SIGNALS:
    void showHideRequested();
    void exitRequested();

private:
    void showToolTip();

    QByteArray m_toolTip;
    QTimer m_toolTipUpdate;
    QMenu *m_menu = nullptr;
    QSystemTrayIcon *m_icon = nullptr;
};
