#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// A settings file with the usual profile semantics: sections and keys match
// without regard to letter case, blanks around keys and values do not count.
// Lines a write does not touch stay byte for byte; every write reaches the disk
// before it returns.
class IniFile final {
public:
    static constexpr qsizetype kMaxValueLength = 2047;

    explicit IniFile(QString path)
        : m_path(std::move(path)) {}

    const QString &path() const { return m_path; }

    QByteArray readString(const QByteArray &section, const QByteArray &key,
                          const QByteArray &defaultValue) const;
    // False when the file cannot be written; the file is then unchanged.
    bool writeString(const QByteArray &section, const QByteArray &key, const QByteArray &value);

private:
    // The contents, empty for a missing file; none when the file exists but cannot be read.
    std::optional<QByteArray> readAll() const;
    bool store(const QByteArray &contents) const;

    QString m_path;
};
