#pragma once

#include <QByteArray>

#include <optional>

// What a command for the PC asks for.
struct PcCommand {
    // The command after every "cmd:" was taken out, trimmed, as the log shows it.
    QByteArray shownText;
    // The name to open with the system's open action, as it stands (not trimmed).
    std::optional<QByteArray> openName;
    // The media file to play, as it stands (not trimmed).
    std::optional<QByteArray> playName;
};

// The PC command that a command text holds; none when the text does not begin
// with "cmd:" exactly, and then the text is meant for the board.
std::optional<PcCommand> parsePcCommand(const QByteArray &text);
