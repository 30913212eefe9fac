#pragma once

#include <QByteArrayView>

// Input classes that reach faults whose mends are under way (issue 8). The
// targets skip them, or skip the one check they break, so that a run finds
// what is not known yet; each test goes when its mend lands.
namespace knownfault {

// A status code that begins with "+" or "-" makes the answer reader read freed memory.
// Status lines are the first line and any line after an empty one (after an interim answer).
inline bool signedStatusCode(QByteArrayView answer) {
    bool statusLine = true;
    qsizetype from = 0;
    while (from <= answer.size()) {
        qsizetype end = answer.indexOf('\n', from);
        if (end < 0)
            end = answer.size();
        QByteArrayView line = answer.sliced(from, end - from);
        if (line.endsWith('\r'))
            line.chop(1);
        const qsizetype blank = line.indexOf(' ');
        if (statusLine && blank >= 0 && blank + 1 < line.size() &&
            (line[blank + 1] == '+' || line[blank + 1] == '-'))
            return true;
        statusLine = line.isEmpty();
        from = end + 1;
    }
    return false;
}

// With a line end of more than one byte, the framer's lines at the 1 MiB cut depend on how reads split.
inline bool framerCutDependsOnSplit(qsizetype lineEndSize, qsizetype inputSize, qsizetype maxLineLength) {
    return lineEndSize > 1 && inputSize >= maxLineLength;
}

// The settings file reads only LF and CR LF as line ends and a byte-order mark as part of the first line.
inline bool iniLineEndOtherThanLf(QByteArrayView contents) {
    if (contents.startsWith("\xEF\xBB\xBF"))
        return true;
    for (qsizetype i = 0; i < contents.size(); ++i) {
        if (contents[i] == '\r' && (i + 1 == contents.size() || contents[i + 1] != '\n'))
            return true;
    }
    return false;
}

} // namespace knownfault
