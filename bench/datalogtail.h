#pragma once

#include "bench/sequencetally.h"

#include <QFile>

// A data log as it grows, read through one descriptor, so that moving its folder
// away and back does not matter; the sequence numbers of its whole lines.
class DataLogTail final {
public:
    DataLogTail(const QString &path, QRegularExpression number);

    const SequenceTally &lines();

private:
    QFile m_file;
    QRegularExpression m_number;
    QByteArray m_rest;
    SequenceTally m_lines;
};
