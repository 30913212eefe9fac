/*
 * Estimates a command's time from its text and the port speed, and sums the estimates of a list,
 * so an empty list costs zero.
 */
#include "base/commandcost.h"

#include <algorithm>

namespace CommandCost {

namespace {

constexpr qint64 kBitsPerByte = 10;

} // namespace

std::chrono::milliseconds ofCommand(QByteArrayView command, qint32 baudrate) {
    if (command.startsWith("cmd:"))
        return kPcCommand;
    const qint64 bitsPerSecond = baudrate > 0 ? baudrate : kFallbackBaudrate;
    // Integer division drops the fraction: 12 bytes at 9600 baud give 12 ms, 112 with the pause.
    const std::chrono::milliseconds lineTime(qint64(command.size()) * kBitsPerByte * 1000 / bitsPerSecond);
    return std::min(kBoardCommandPause + lineTime, kBoardCommandLimit);
}

std::chrono::milliseconds ofCommands(const QList<QByteArray> &commands, qint32 baudrate) {
    std::chrono::milliseconds cost{0};
    for (const QByteArray &command : commands)
        cost += ofCommand(command, baudrate);
    return cost;
}

} // namespace CommandCost
