/*
 * Adds up freed bytes and hands trimming to a single-shot timer.
 */
#include "base/memorytrim.h"

#include <malloc.h>

MemoryTrim::MemoryTrim(QObject *parent)
    : QObject(parent)
    , m_timer(this) { // moves to another thread with its owner
    m_timer.setSingleShot(true);
    m_timer.setInterval(kDelay);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_freedSinceTrim = 0;
        malloc_trim(0);
    });
}

void MemoryTrim::freed(qint64 bytes) {
    m_freedSinceTrim += bytes;
    // Restarting a running timer would put off the trim while frees keep coming.
    if (m_freedSinceTrim >= kWorthyBytes && !m_timer.isActive())
        m_timer.start();
}
