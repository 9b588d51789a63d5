#pragma once
#include <QDateTime>

namespace mk {

// Where the schedule reads the time, so its rules can be tried at any moment
// without waiting (after KeePassXC's Clock).
class Clock {
  public:
    virtual ~Clock() = default;
    // The wall-clock time now.
    virtual QDateTime currentDateTime() const = 0;

    // The system's clock.
    static Clock& system();
};

}  // namespace mk
