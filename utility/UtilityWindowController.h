#pragma once
#include "platform/widgets/WindowController.h"

namespace mk {

// The utility window ("UtilityWindowConrtoller"): snapshot, restore and the
// transaction log.
class UtilityWindowController : public WindowController {
    Q_OBJECT
  public:
    explicit UtilityWindowController(QObject* parent = nullptr);
};

}  // namespace mk
