/*
 * Builds a WAV file in memory, the header first and then the samples of a sine tone, with each
 * number stored low byte first on any machine.
 */
#include "tests/support/wavfile.h"

#include <QtEndian>

#include <cmath>
#include <numbers>

namespace {

constexpr quint32 kSampleRate = 8000;
constexpr quint16 kBytesPerSample = 2;
constexpr double kToneHz = 440;

void appendLittleEndian32(QByteArray &bytes, quint32 value) {
    char raw[4];
    qToLittleEndian(value, raw);
    bytes.append(raw, 4);
}

void appendLittleEndian16(QByteArray &bytes, quint16 value) {
    char raw[2];
    qToLittleEndian(value, raw);
    bytes.append(raw, 2);
}

} // namespace

QByteArray toneWav(std::chrono::milliseconds length) {
    // 500 ms give 4000 samples and 8000 data bytes. The product is held in 32 bits, so the length
    // must stay under about 536 seconds.
    const quint32 samples = quint32(length.count()) * kSampleRate / 1000;
    const quint32 dataSize = samples * kBytesPerSample;
    QByteArray wav("RIFF");
    // The size counts what follows this field: 4 for "WAVE", 24 for the format chunk and 8 for the
    // data chunk's header, then the samples.
    appendLittleEndian32(wav, 36 + dataSize);
    wav += "WAVEfmt ";
    appendLittleEndian32(wav, 16);
    appendLittleEndian16(wav, 1); // PCM
    appendLittleEndian16(wav, 1); // mono
    appendLittleEndian32(wav, kSampleRate);
    appendLittleEndian32(wav, kSampleRate * kBytesPerSample);
    appendLittleEndian16(wav, kBytesPerSample);
    appendLittleEndian16(wav, 8 * kBytesPerSample);
    wav += "data";
    appendLittleEndian32(wav, dataSize);
    for (quint32 i = 0; i < samples; ++i) {
        const double phase = 2 * std::numbers::pi * kToneHz * i / kSampleRate;
        // The peak of 8000 fits well within the 16-bit limit of 32767.
        appendLittleEndian16(wav, quint16(qint16(std::lround(8000 * std::sin(phase)))));
    }
    return wav;
}
