// A settings file as another editor may have left it, read and then rewritten with one value.
#include "core/inifile.h"
#include "fuzz/fuzzcheck.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <array>

namespace {

// The first two differ only in letter case, so a file can hold the section in another spelling
// than the one asked for; the third has a blank inside.
const std::array<QByteArray, 3> kSections = {QByteArrayLiteral("User"), QByteArrayLiteral("uSER"),
                                             QByteArrayLiteral("Other one")};
const std::array<QByteArray, 3> kKeys = {QByteArrayLiteral("BaseURL"), QByteArrayLiteral("baud"),
                                         QByteArrayLiteral("Web Port")};

// Text and end are kept apart so that a line which merely gained an end can still be matched.
struct Line {
    QByteArray text;
    QByteArray end; // CR LF, LF, CR, or empty for a last line without one
};

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// A byte-order mark at the start is no part of the first line.
QList<Line> linesOf(const QByteArray &contents) {
    QList<Line> lines;
    // The mark is three bytes long; left in, it would become part of the first line's text.
    qsizetype from = contents.startsWith(kByteOrderMark) ? 3 : 0;
    while (from < contents.size()) {
        qsizetype end = from;
        while (end < contents.size() && contents[end] != '\r' && contents[end] != '\n')
            ++end;
        qsizetype next = end;
        // CR LF counts as one end, otherwise an empty line would appear between the two. "a\r\nb"
        // gives a with CR LF, then b with an empty end.
        if (next < contents.size())
            next += contents.mid(next, 2) == "\r\n" ? 2 : 1;
        lines.append({contents.mid(from, end - from), contents.mid(end, next - end)});
        from = next;
    }
    return lines;
}

// A last line without an end gains one when a line is put after it.
bool sameLine(const Line &before, const Line &after, bool lastBefore) {
    return before.text == after.text && (before.end == after.end || (lastBefore && before.end.isEmpty()));
}

// Blanks and tabs go from both ends only, so "\t a b " becomes "a b".
QByteArray blankTrimmed(QByteArray text) {
    while (text.startsWith(' ') || text.startsWith('\t'))
        text.remove(0, 1);
    while (text.endsWith(' ') || text.endsWith('\t'))
        text.chop(1);
    return text;
}

QByteArray fileContents(const QString &path) {
    QFile file(path);
    fuzzCheck(file.open(QIODevice::ReadOnly), "the rewritten file reads");
    return file.readAll();
}

// Truncating drops what a longer earlier input left. The file is closed when it goes out of scope,
// so the bytes are on disk before the settings are read.
void writeFile(const QString &path, const QByteArray &contents) {
    QFile file(path);
    fuzzCheck(file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                  file.write(contents) == contents.size(),
              "the fuzz input is written");
}

// One folder serves the whole process and each input overwrites the same file. The folder must be
// made before the path that is taken from it.
const QString &settingsPath() {
    static const QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/fuzz_inifile-XXXXXX"));
    static const QString path = folder.filePath(QStringLiteral("settings.ini"));
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2)
        return 0;
    const QByteArray &section = kSections[data[0] % kSections.size()];
    // The first byte picks both names: 5 gives section 5 % 3 = 2, "Other one", and key 5 / 3 % 3 =
    // 1, "baud".
    const QByteArray &key = kKeys[data[0] / kSections.size() % kKeys.size()];
    const std::size_t valueSize = std::min<std::size_t>(data[1], size - 2);
    QByteArray value = fuzzBytes(data + 2, valueSize);
    // A line break inside the value would split the written line in two and upset the comparison
    // of lines below.
    value.replace('\r', "").replace('\n', "");
    const QByteArray before = fuzzBytes(data + 2 + valueSize, size - 2 - valueSize);

    writeFile(settingsPath(), before);
    IniFile ini(settingsPath());
    // The result is not looked at: this runs the reader over the file as it was found, before the
    // write changes it.
    ini.readString(section, key, {});
    fuzzCheck(ini.writeString(section, key, value), "the write succeeds");
    // The default is a line feed, which the value can no longer contain, so a key that is not
    // found cannot pass for an empty value.
    fuzzCheck(ini.readString(section, key, QByteArrayLiteral("\n")) ==
                  blankTrimmed(value).left(IniFile::kMaxValueLength),
              "the value written reads back");

    // The lines before and after the change stay byte for byte.
    const QByteArray after = fileContents(settingsPath());
    fuzzCheck(after.startsWith(kByteOrderMark) == before.startsWith(kByteOrderMark),
              "a byte-order mark is kept, and none is added");
    const QList<Line> old = linesOf(before);
    const QList<Line> now = linesOf(after);
    // Counts the lines that match from the top. Lines "[User]", "baud=1", "x=2" rewritten with
    // baud=9 give a head of 1 and a tail of 1, which leaves one line removed and one added.
    qsizetype head = 0;
    while (head < old.size() && head < now.size() && sameLine(old[head], now[head], head + 1 == old.size()))
        ++head;
    // The tail stops where the head ended, so no line counts twice: "a", "a" grown to three such
    // lines gives head 2, tail 0 and one line added.
    qsizetype tail = 0;
    while (tail < old.size() - head && tail < now.size() - head &&
           sameLine(old[old.size() - 1 - tail], now[now.size() - 1 - tail], tail == 0))
        ++tail;
    const qsizetype removed = old.size() - head - tail;
    const qsizetype added = now.size() - head - tail;
    fuzzCheck(removed <= 1 && added <= 2, "at most the key's line replaced, or it and its section added");
    // The order matters: with nothing removed, head may equal the number of old lines and
    // old[head] would not exist.
    fuzzCheck(removed == 0 || old[head].text.contains('='), "only a key line is replaced");
    for (qsizetype i = head; i < head + added; ++i) {
        // The file holds the value as given, blanks at its ends included; only reading trims them.
        fuzzCheck(now[i].text == key + '=' + value || now[i].text == '[' + section + ']',
                  "the lines added are the key's line and its section");
    }
    return 0;
}
