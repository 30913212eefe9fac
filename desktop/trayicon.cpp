#include "desktop/trayicon.h"

#include "desktop/appicon.h"
#include "desktop/traytooltip.h"

#include <QMenu>
#include <QSystemTrayIcon>

TrayIcon::TrayIcon(QObject *parent)
    : QObject(parent)
    , m_hostDrawsText(TrayToolTip::hostDrawsText())
    , m_menu(new QMenu)
    , m_icon(new QSystemTrayIcon(appIcon(), this)) {
    m_menu->addAction(QStringLiteral("Show/Hide"), this, &TrayIcon::showHideRequested);
    m_menu->addAction(QStringLiteral("Exit"), this, &TrayIcon::exitRequested);
    m_toolTipUpdate.setSingleShot(true);
    m_toolTipUpdate.setInterval(kToolTipInterval);
    connect(&m_toolTipUpdate, &QTimer::timeout, this, &TrayIcon::showToolTip);
    m_icon->setContextMenu(m_menu);
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            Q_EMIT showHideRequested();
    });
}

void TrayIcon::show() {
    m_icon->show();
}

TrayIcon::~TrayIcon() {
    delete m_menu; // a menu has no QObject parent of its own kind here
}

void TrayIcon::setToolTip(const QByteArray &text) {
    m_toolTip = text;
    // A running timer is not restarted, or a steady stream of lines would postpone the update
    // forever; when it fires, the newest text is shown.
    if (!m_toolTipUpdate.isActive())
        m_toolTipUpdate.start();
}

void TrayIcon::showToolTip() {
    m_icon->setToolTip(TrayToolTip::text(m_toolTip, m_hostDrawsText));
}
