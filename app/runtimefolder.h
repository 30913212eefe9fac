#pragma once

#include <QByteArray>
#include <QtGlobal>

// Held while the application object is made. Qt looks into the runtime folder as
// it starts (for a sandbox's marker file) and, when XDG_RUNTIME_DIR is not set
// (cron, su, a service without a session), warns and makes /tmp/runtime-<user>.
// For that moment the variable names the given folder, private and this user's
// own; then it goes again, so that nothing started later finds it set.
class RuntimeFolderForQt final {
public:
    explicit RuntimeFolderForQt(const QByteArray &folder);
    ~RuntimeFolderForQt();
    Q_DISABLE_COPY_MOVE(RuntimeFolderForQt)

private:
    bool m_lent = false;
};
