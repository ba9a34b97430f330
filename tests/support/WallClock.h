#pragma once

#include <QtGlobal>

// The system's wall clock as the test program sees it, which the test can
// set forward or back as a time synchronisation or the user would, without
// touching the machine's clock. Linking WallClock.cpp into a test program
// puts its own clock_gettime and gettimeofday before the C library's, for
// the program's code and the Qt libraries alike (QDateTime reads the wall
// clock through them). Only the real-time clocks move; the monotonic clocks
// (QElapsedTimer, QTimer, QDeadlineTimer) go on unchanged. Programs the test
// starts have the real clock.
namespace WallClock {

// Every later reading of the wall clock is off by this many milliseconds
// (negative: set back); 0 gives the real clock again.
void setShiftMs(qint64 shiftMs);

} // namespace WallClock
