/*
 * A large free starts a single-shot timer that ends in malloc_trim; further frees do not restart
 * it, so a steady stream cannot put the trim off.
 */
#include "base/memorytrim.h"

#include <malloc.h>

MemoryTrim::MemoryTrim(QObject *parent)
    : QObject(parent)
    , m_timer(this) { // moves to another thread with its owner
    m_timer.setSingleShot(true);
    m_timer.setInterval(kDelay);
    connect(&m_timer, &QTimer::timeout, this, [] { malloc_trim(0); });
}

void MemoryTrim::freed(qint64 bytes) {
    if (bytes >= kWorthyBytes && !m_timer.isActive())
        m_timer.start();
}
