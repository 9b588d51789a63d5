#include "preferences/CustomTableView.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>

#include "core/EventBus.h"
#include "core/Names.h"

namespace mk {

CustomTableView::CustomTableView(QWidget* parent) : QTableWidget(parent) {
    setContextMenuPolicy(Qt::DefaultContextMenu);
}

int CustomTableView::selectedRow() const {
    if (!selectionModel()) return -1;
    const QModelIndexList rows = selectionModel()->selectedRows();
    if (!rows.isEmpty()) return rows.first().row();
    const QModelIndexList cells = selectionModel()->selectedIndexes();
    return cells.isEmpty() ? -1 : cells.first().row();
}

void CustomTableView::reloadTable() {
    EventBus::defaultCenter().post(events::RefreshAccountTableview, selectedRow());
}

QMenu* CustomTableView::makeContextMenu() {
    auto* menu = new QMenu(this);
    QAction* refresh = menu->addAction(QStringLiteral("Refresh"));
    refresh->setObjectName(QStringLiteral("Refresh"));
    refresh->setShortcut(QKeySequence());
    refresh->setEnabled(true);  // always available, with or without a selection
    connect(refresh, &QAction::triggered, this, &CustomTableView::reloadTable);
    QAction* remove = menu->addAction(QStringLiteral("Delete Account..."));
    remove->setObjectName(QStringLiteral("Delete"));
    remove->setShortcut(QKeySequence(Qt::Key_Delete));  // shown beside the item; the table handles the key
    remove->setEnabled(delegate_ && selectedRow() >= 0);
    connect(remove, &QAction::triggered, this, [this] {
        if (delegate_) delegate_->deleteAccount(this);
    });
    return menu;
}

void CustomTableView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Delete && delegate_) delegate_->deleteAccount(this);
    // The table's own handling still runs (arrow keys and the like).
    QTableWidget::keyPressEvent(event);
}

void CustomTableView::contextMenuEvent(QContextMenuEvent* event) {
    // A right click on a row selects it first, so the menu acts on the row it was opened on.
    const QModelIndex clicked = indexAt(viewport()->mapFromGlobal(event->globalPos()));
    if (clicked.isValid()) selectRow(clicked.row());
    QMenu* menu = makeContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

}  // namespace mk
