/*
 * Lends XDG_RUNTIME_DIR a value for the object's lifetime; a variable that already has one is
 * neither changed nor removed.
 */
#include "app/runtimefolder.h"

namespace {

constexpr char kRuntimeFolder[] = "XDG_RUNTIME_DIR";

} // namespace

RuntimeFolderForQt::RuntimeFolderForQt(const QByteArray &folder) {
    if (qEnvironmentVariableIsEmpty(kRuntimeFolder) && !folder.isEmpty())
        m_lent = qputenv(kRuntimeFolder, folder);
}

RuntimeFolderForQt::~RuntimeFolderForQt() {
    if (m_lent)
        qunsetenv(kRuntimeFolder);
}
