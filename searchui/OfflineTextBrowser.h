#pragma once
#include <QTextBrowser>

namespace mk {

// A reading pane for mail: shows HTML without fetching anything. Every
// resource a message names (remote images, style sheets, even local files)
// is refused, links are not followed, and QTextBrowser runs no scripts, so
// opening a message tells no sender that it was read.
class OfflineTextBrowser : public QTextBrowser {
    Q_OBJECT
  public:
    explicit OfflineTextBrowser(QWidget* parent = nullptr);
    QVariant loadResource(int type, const QUrl& name) override;

    int refused() const { return refused_; }  // resources asked for and refused

  private:
    int refused_ = 0;
};

}  // namespace mk
