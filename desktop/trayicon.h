#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

class QMenu;
class QSystemTrayIcon;

// The icon in the notification area, with its menu and the newest line from
// the board as its tooltip. Once shown, it is there whether or not a tray host
// runs: Qt docks it when a host appears and docks it again when the host restarts.
class TrayIcon final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TrayIcon)

public:
    // Every line from the board sets the tooltip; the desktop hears of it at most this often.
    static constexpr int kToolTipInterval = 100; // ms

    explicit TrayIcon(QObject *parent = nullptr);
    ~TrayIcon() override;

    void show();
    void setToolTip(const QByteArray &text);
    const QByteArray &toolTip() const { return m_toolTip; }

Q_SIGNALS:
    void showHideRequested();
    void exitRequested();

private:
    void showToolTip();

    QByteArray m_toolTip;
    QTimer m_toolTipUpdate;
    const bool m_hostDrawsText;
    QMenu *m_menu;
    QSystemTrayIcon *m_icon;
};
