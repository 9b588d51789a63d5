#include <QLabel>
#include <QVBoxLayout>

#include "preferences/AccountsViewController.h"
#include "preferences/PreferencesWindowController.h"

namespace mk {

namespace {

// Stands in for a pane whose controls are not built yet.
QWidget* placeholderPane(const QString& identifier, const QString& title) {
    auto* pane = new QWidget;
    pane->setObjectName(identifier);
    auto* label = new QLabel(title, pane);
    label->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(pane);
    layout->addWidget(label);
    return pane;
}

}  // namespace

QWidget* instantiatePaneWithIdentifier(const QString& identifier) {
    if (identifier == QLatin1String("AccountsViewControllerID")) return new AccountsViewController;
    if (identifier == QLatin1String("FolderViewControllerID"))
        return placeholderPane(identifier, QStringLiteral("Backup Folder"));
    if (identifier == QLatin1String("ScheduleViewControllerID"))
        return placeholderPane(identifier, QStringLiteral("Scheduler"));
    if (identifier == QLatin1String("SettingViewControllerID"))
        return placeholderPane(identifier, QStringLiteral("Advanced"));
    if (identifier == QLatin1String("UtilityViewControllerID"))
        return placeholderPane(identifier, QStringLiteral("Utility"));
    return nullptr;
}

}  // namespace mk
