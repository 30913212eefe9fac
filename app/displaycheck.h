#pragma once

#include <QtGlobal>

// Held while the application object is made. Qt ends a start whose display it
// cannot open (its platform plugin fails) with a fatal message and an abort; in
// its place this copy prints one line that says so and the way out and ends
// with code 1. Qt's other messages of that time pass on once the object exists.
class DisplayCheck final {
public:
    DisplayCheck();
    ~DisplayCheck();
    Q_DISABLE_COPY_MOVE(DisplayCheck)

private:
    QtMessageHandler m_previous;
};
