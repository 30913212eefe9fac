#pragma once

#include <QByteArray>
#include <QObject>

class QMenu;
class QSystemTrayIcon;

// The icon in the notification area, where the desktop has one, with its menu
// and the newest line from the board as its tooltip.
class TrayIcon final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TrayIcon)

public:
    static constexpr qsizetype kMaxToolTip = 127;

    TrayIcon(bool available, QObject *parent = nullptr);
    ~TrayIcon() override;

    bool isAvailable() const { return m_icon != nullptr; }
    void setToolTip(const QByteArray &text);
    const QByteArray &toolTip() const { return m_toolTip; }

Q_SIGNALS:
    void showHideRequested();
    void exitRequested();

private:
    QByteArray m_toolTip;
    QMenu *m_menu = nullptr;
    QSystemTrayIcon *m_icon = nullptr;
};
