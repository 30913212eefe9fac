/*
 * Takes in what a growing file has gained since the last call, hands on its whole lines and keeps
 * an unfinished last line until its newline arrives.
 */
#include "bench/datalogtail.h"

DataLogTail::DataLogTail(const QString &path, QRegularExpression number)
    : m_file(path)
    , m_number(std::move(number)) {}

const SequenceTally &DataLogTail::lines() {
    if (m_file.isOpen() || m_file.open(QIODevice::ReadOnly)) {
        m_rest += m_file.readAll();
        const qsizetype end = m_rest.lastIndexOf('\n') + 1;
        m_lines.collect(QString::fromLatin1(m_rest.left(end)), m_number);
        m_rest.remove(0, end);
    }
    return m_lines;
}
