#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <chrono>

// How long a command keeps the command sequence busy, as far as can be told before it runs.
namespace CommandCost {

// The least time that a text for the board has to leave the port.
inline constexpr std::chrono::milliseconds kBoardCommandPause{100};
// The pause and the drain after a board write together end within this; what is still queued then is
// purged.
inline constexpr std::chrono::milliseconds kBoardCommandLimit{2000};
// Opening a file or starting a program on the PC, which does not wait for it to end.
inline constexpr std::chrono::milliseconds kPcCommand{10};
// A port that reports no speed is taken to be this slow.
inline constexpr qint32 kFallbackBaudrate = 1200;

// A trimmed command's pause and its bytes at the port's speed (a start bit, eight data bits and a stop
// bit a byte); a PC command's small fixed time.
std::chrono::milliseconds ofCommand(QByteArrayView command, qint32 baudrate);
std::chrono::milliseconds ofCommands(const QList<QByteArray> &commands, qint32 baudrate);

} // namespace CommandCost
