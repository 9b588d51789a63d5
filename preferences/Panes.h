#pragma once
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>

namespace mk {

// One pane of the preferences window, as it registers itself (after
// KeePassXC's ISettingsPage): the window builds its toolbar tab from this and
// nothing else, so adding a pane is one entry in preferencesPanes() (Panes.cpp).
struct PreferencesPane {
    QString item;        // the toolbar item's identifier ("Account")
    QString action;      // the toolbar action's object name ("accountSelected")
    QString controller;  // the controller's identifier ("AccountsViewControllerID")
    QString title;       // the tab's label
    QString icon;        // a named image (NamedImages.h); empty: a label alone
    int height = 0;      // the window's height while the pane shows
    // Makes the pane's controller, the first time the pane shows.
    std::function<QWidget*(const PreferencesPane&)> make;
};

// Every pane, in toolbar order.
const QList<PreferencesPane>& preferencesPanes();

// Makes a pane's controller by its identifier ("AccountsViewControllerID",
// "FolderViewControllerID", ...); null for an unknown identifier.
QWidget* instantiatePaneWithIdentifier(const QString& identifier);

}  // namespace mk
