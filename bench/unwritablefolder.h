#pragma once

#include <QString>

// A folder replaced by a regular file for a while: no one, root included, can
// create or write a file in it until it is back.
class UnwritableFolder final {
public:
    explicit UnwritableFolder(QString path)
        : m_path(std::move(path)) {}

    bool begin();
    bool end();

private:
    QString away() const { return m_path + QStringLiteral(".away"); }

    QString m_path;
};
