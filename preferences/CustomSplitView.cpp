/*
 * Makes a splitter whose panes meet without a visible divider and cannot be collapsed by dragging.
 */
#include "preferences/CustomSplitView.h"

#include <QPaintEvent>

namespace mk {

namespace {
class InvisibleHandle : public QSplitterHandle {
  public:
    using QSplitterHandle::QSplitterHandle;

  protected:
    // Qt lets a zero-width handle overlap its neighbours to stay grabbable, so its painting must
    // be suppressed.
    void paintEvent(QPaintEvent*) override {}
};
}  // namespace

CustomSplitView::CustomSplitView(QWidget* parent) : CustomSplitView(Qt::Horizontal, parent) {}

CustomSplitView::CustomSplitView(Qt::Orientation orientation, QWidget* parent)
    : QSplitter(orientation, parent) {
    setHandleWidth(0);
    setChildrenCollapsible(false);
}

QSplitterHandle* CustomSplitView::createHandle() { return new InvisibleHandle(orientation(), this); }

}  // namespace mk
