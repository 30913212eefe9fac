#pragma once

#include <QByteArrayView>

// Input classes that reach faults whose mends are under way (issue 8). The
// targets skip them, or skip the one check they break, so that a run finds
// what is not known yet; each test goes when its mend lands.
namespace knownfault {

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
