#pragma once

#include <QByteArray>
#include <QList>

// Starts a program that runs on by itself (nobody waits for it), with the very
// bytes given as its name and arguments: file names are bytes, and need not be
// UTF-8. A program name without "/" is looked up on PATH. Never a shell. False
// when the program could not be started.
bool startDetachedProgram(const QByteArray &program, const QList<QByteArray> &arguments);
