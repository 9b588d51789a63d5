#pragma once
#include <QTableWidget>

class QMenu;

namespace mk {

// Whoever the table asks to delete its selected row.
class CustomTableViewDelegate {
  public:
    virtual ~CustomTableViewDelegate() = default;
    virtual void deleteAccount(QObject* sender) = 0;
};

// The accounts table: forward delete asks the delegate to delete, and a
// right click on a row selects it and offers "Refresh", which asks for the
// account to be checked again, and "Delete Account...".
class CustomTableView : public QTableWidget {
    Q_OBJECT
  public:
    explicit CustomTableView(QWidget* parent = nullptr);

    void setDelegate(CustomTableViewDelegate* delegate) { delegate_ = delegate; }
    CustomTableViewDelegate* delegate() const { return delegate_; }

    // The selected row, -1 when none.
    int selectedRow() const;

    // Posts "RefreshAccountTableview" with the selected row (-1 for none).
    void reloadTable();

    // The context menu; the caller owns it.
    QMenu* makeContextMenu();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    CustomTableViewDelegate* delegate_ = nullptr;
};

}  // namespace mk
