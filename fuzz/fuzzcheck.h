#pragma once

#include <QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// A property the parser holds for every input; a broken one ends the run as a
// crash, so libFuzzer keeps the input.
inline void fuzzCheck(bool holds, const char *property) {
    if (holds)
        return;
    std::fprintf(stderr, "Property broken: %s\n", property);
    std::abort();
}

inline QByteArray fuzzBytes(const std::uint8_t *data, std::size_t size) {
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}
