#pragma once
#include <QSplitter>

namespace mk {

// A split view whose panes touch: the divider takes no room and is never drawn.
class CustomSplitView : public QSplitter {
    Q_OBJECT
  public:
    explicit CustomSplitView(QWidget* parent = nullptr);
    explicit CustomSplitView(Qt::Orientation orientation, QWidget* parent = nullptr);

  protected:
    QSplitterHandle* createHandle() override;
};

}  // namespace mk
