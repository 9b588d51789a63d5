/*
 * Hands out one shared clock that reads the system's local time at each call.
 */
#include "schedule/Clock.h"

namespace mk {

namespace {
class SystemClock : public Clock {
  public:
    QDateTime currentDateTime() const override { return QDateTime::currentDateTime(); }
};
}  // namespace

Clock& Clock::system() {
    static SystemClock clock;
    return clock;
}

}  // namespace mk
