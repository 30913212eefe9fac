#include "core/inifile.h"

#include "base/programfiles.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

namespace {

QByteArray blankTrimmed(QByteArrayView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    return text.sliced(begin, end - begin).toByteArray();
}

bool sameName(const QByteArray &a, const QByteArray &b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// One line of the file, split the way a profile reader sees it.
struct IniLine {
    QByteArray raw;    // without its line end
    QByteArray ending; // "\r\n", "\n", "\r", or empty for a last line without one
    bool isSection = false;
    QByteArray name; // section name, or key of a key line
    QByteArray value;
    bool isKey = false;

    static IniLine parse(QByteArray raw, QByteArray ending) {
        IniLine line;
        line.raw = std::move(raw);
        line.ending = std::move(ending);
        const QByteArray content = blankTrimmed(line.raw);
        if (content.startsWith('[')) {
            const qsizetype close = content.indexOf(']');
            line.isSection = true;
            line.name =
                blankTrimmed(QByteArrayView(content).sliced(1, (close < 0 ? content.size() : close) - 1));
            return line;
        }
        const qsizetype equals = content.indexOf('=');
        if (equals > 0) {
            line.isKey = true;
            line.name = blankTrimmed(QByteArrayView(content).first(equals));
            line.value = blankTrimmed(QByteArrayView(content).sliced(equals + 1));
        }
        return line;
    }
};

constexpr char kByteOrderMark[] = "\xef\xbb\xbf";

// The text up to its first line break (CR or LF), or all of it.
QByteArrayView firstLineOf(QByteArrayView text) {
    qsizetype end = 0;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n')
        ++end;
    return text.first(end);
}

// The file's lines; CR, LF and CR LF each end a line. A UTF-8 byte-order mark
// before the first line is no part of it.
QList<IniLine> splitLines(QByteArrayView contents) {
    QList<IniLine> lines;
    if (contents.startsWith(kByteOrderMark))
        contents = contents.sliced(sizeof kByteOrderMark - 1);
    while (!contents.isEmpty()) {
        const QByteArrayView line = firstLineOf(contents);
        const qsizetype endLength = contents.sliced(line.size()).startsWith("\r\n") ? 2
                                    : line.size() < contents.size()                 ? 1
                                                                                    : 0;
        lines.append(
            IniLine::parse(line.toByteArray(), contents.sliced(line.size(), endLength).toByteArray()));
        contents = contents.sliced(line.size() + endLength);
    }
    return lines;
}

// Index range [first, end) of the lines that belong to the section, or -1.
std::pair<qsizetype, qsizetype> sectionRange(const QList<IniLine> &lines, const QByteArray &section) {
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!lines[i].isSection || !sameName(lines[i].name, section))
            continue;
        qsizetype end = i + 1;
        while (end < lines.size() && !lines[end].isSection)
            ++end;
        return {i + 1, end};
    }
    return {-1, -1};
}

bool syncToDisk(QFile &file) {
    return file.flush() && ::fsync(file.handle()) == 0;
}

// A rename is only lasting once the folder that holds the name is on disk too.
bool syncFolderOf(const QString &path) {
    const int folder = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return false;
    const bool synced = ::fsync(folder) == 0;
    ::close(folder);
    return synced;
}

} // namespace

std::optional<QByteArray> IniFile::readAll() const {
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return file.exists() ? std::nullopt : std::optional<QByteArray>(QByteArray());
    QByteArray contents = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return contents;
}

QByteArray IniFile::readString(const QByteArray &section, const QByteArray &key,
                               const QByteArray &defaultValue) const {
    const QList<IniLine> lines = splitLines(readAll().value_or(QByteArray()));
    const auto [first, end] = sectionRange(lines, section);
    for (qsizetype i = first; i >= 0 && i < end; ++i) {
        if (lines[i].isKey && sameName(lines[i].name, key))
            return lines[i].value.left(kMaxValueLength);
    }
    return defaultValue;
}

bool IniFile::writeString(const QByteArray &section, const QByteArray &key, const QByteArray &value) {
    // A file that exists but cannot be read is not rewritten: its other lines would be lost.
    const std::optional<QByteArray> contents = readAll();
    if (!contents)
        return false;
    QList<IniLine> lines = splitLines(*contents);
    // New lines end the way the file's lines already do.
    const auto ended =
        std::find_if(lines.cbegin(), lines.cend(), [](const IniLine &l) { return !l.ending.isEmpty(); });
    const QByteArray lineEnd = ended == lines.cend() ? QByteArrayLiteral("\n") : ended->ending;
    // A value ends at its first line break: the rest would become a line of its own.
    const QByteArray keyLine = key + '=' + firstLineOf(value).toByteArray();

    auto [first, end] = sectionRange(lines, section);
    if (first < 0) {
        lines.append(IniLine::parse('[' + section + ']', lineEnd));
        first = end = lines.size();
    }
    qsizetype at = -1;
    for (qsizetype i = first; i < end && at < 0; ++i) {
        if (lines[i].isKey && sameName(lines[i].name, key))
            at = i;
    }
    if (at >= 0) {
        lines[at] = IniLine::parse(keyLine, lines[at].ending);
    } else {
        // At the end of the section, before the blank lines that separate it from the next.
        qsizetype insertAt = end;
        while (insertAt > first && blankTrimmed(lines[insertAt - 1].raw).isEmpty())
            --insertAt;
        // It ends like the line before it: that end never joins the next line's, where the
        // file's first end could (a CR before an empty LF line would read as one CR LF).
        const QByteArray &endBefore = lines[insertAt - 1].ending;
        lines.insert(insertAt, IniLine::parse(keyLine, endBefore.isEmpty() ? lineEnd : endBefore));
    }

    QByteArray updated = contents->startsWith(kByteOrderMark) ? QByteArray(kByteOrderMark) : QByteArray();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Only a last line may go without an end.
        const bool followed = i + 1 < lines.size();
        updated += lines[i].raw + (lines[i].ending.isEmpty() && followed ? lineEnd : lines[i].ending);
    }
    return store(updated);
}

bool IniFile::store(const QByteArray &contents) const {
    const QFileInfo info(m_path);
    if (info.exists() && !info.isWritable())
        return false;

    if (!info.exists() && !makeFolderOf(m_path))
        return false;
    QSaveFile replacement(m_path);
    if (replacement.open(QIODevice::WriteOnly))
        return replacement.write(contents) == contents.size() && replacement.commit() && syncFolderOf(m_path);

    // The folder refuses new files, but the file itself may still be rewritten.
    QFile file(m_path);
    if (!info.exists() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(contents) == contents.size() && syncToDisk(file);
}
