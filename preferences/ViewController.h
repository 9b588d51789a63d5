#pragma once
#include <QObject>
#include <QPointer>
#include <QVariant>

#include "preferences/CustomSplitView.h"

namespace mk {

// A split view controller that adds nothing of its own: it holds the split
// view the panes are placed in.
class ViewController : public QObject {
    Q_OBJECT
  public:
    explicit ViewController(QObject* parent = nullptr) : QObject(parent) {}
    ~ViewController() override {
        if (view_ && !view_->parentWidget()) delete view_.data();
    }

    // Made on first use; the caller places it (and owns it through its parent).
    QSplitter* view() {
        if (!view_) view_ = new CustomSplitView;
        return view_;
    }

    QVariant representedObject() const { return representedObject_; }
    void setRepresentedObject(const QVariant& object) { representedObject_ = object; }

  private:
    QPointer<QSplitter> view_;
    QVariant representedObject_;
};

}  // namespace mk
