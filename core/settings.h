#pragma once

#include "core/inifile.h"

// The user's settings: section "User" of the settings file. Nothing is cached;
// every read and write goes to the file.
class Settings final {
public:
    explicit Settings(const QString &path)
        : m_file(path) {}

    QByteArray read(const QByteArray &key, const QByteArray &defaultValue) const;
    // Fails with "Unable to write to <path>".
    void write(const QByteArray &key, const QByteArray &value);

    const QString &path() const { return m_file.path(); }

private:
    IniFile m_file;
};

namespace SettingsKey {
inline constexpr char Port[] = "Port";
inline constexpr char Baud[] = "Baud";
inline constexpr char BaseUrl[] = "BaseURL";
inline constexpr char AutoStart[] = "AutoStart";
inline constexpr char RunWebserver[] = "RunWebserver";
inline constexpr char LogFile[] = "LogFile";
inline constexpr char WebServerPort[] = "WebServerPort";
// The stable name of the board last connected, followed wherever the system puts it.
inline constexpr char PortId[] = "PortId";
} // namespace SettingsKey
