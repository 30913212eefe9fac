#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// A benchmark's command line: "--name number", "--name text" and "--name", all known in advance.
class BenchOptions final {
public:
    BenchOptions(const QStringList &arguments, const QStringList &numbers, const QStringList &texts,
                 const QStringList &flags = {});

    // False on an unknown option, one without its value or a number that is none.
    bool isValid() const { return m_valid; }
    double number(const QString &name, double fallback) const;
    QString text(const QString &name, const QString &fallback) const {
        return m_values.value(name, fallback);
    }
    bool flag(const QString &name) const { return m_values.contains(name); }

private:
    QHash<QString, QString> m_values;
    bool m_valid = true;
};
