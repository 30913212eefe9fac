#pragma once

#include <QByteArray>

#include <chrono>

// A complete PCM WAV file (8 kHz, 16 bit, mono) holding a 440 Hz tone.
QByteArray toneWav(std::chrono::milliseconds length);
