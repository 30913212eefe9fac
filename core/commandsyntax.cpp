#include "core/commandsyntax.h"

#include "base/textutil.h"

namespace {

// The prefix is only recognised in exactly these letters at the very start,
// but once recognised it goes everywhere, in any letter case.
bool takePrefix(QByteArray &workingText, const QByteArray &prefix) {
    if (!workingText.startsWith(prefix))
        return false;
    workingText = replacedIgnoringCase(workingText, prefix, {});
    return true;
}

} // namespace

std::optional<PcCommand> parsePcCommand(const QByteArray &text) {
    QByteArray workingText = text;
    if (!takePrefix(workingText, QByteArrayLiteral("cmd:")))
        return std::nullopt;
    PcCommand command;
    command.shownText = trimmedText(workingText);
    if (takePrefix(workingText, QByteArrayLiteral("run:")))
        command.openName = workingText;
    if (takePrefix(workingText, QByteArrayLiteral("play:")))
        command.playName = workingText;
    return command;
}
