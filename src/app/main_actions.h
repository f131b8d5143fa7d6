#pragma once

// The main window's actions: one QAction for every command of the menu bar, the toolbar, the
// workspace pane and the three views, made from the command rows (commands/framework/
// command_rows.h) and the window's own table (internal/action_table.h) with their text and status
// tip (context "Actions"), icon, shortcut and checkable state; the nineteen menus built from one
// layout table, in which each command stands where its row places it; the two exclusive tool groups
// of the photo and ortho views; the five hidden actions of the recent-file list. Each action is one
// object shared by every place that shows it, so enabling or checking it in one place shows
// everywhere.
//
// Names: an action or menu is found by its member name ("actionFileNew", "menuFile"); an unknown
// name gives null (never a crash), so a caller names only what the table has.
//
// Recent files: the top-level setting "recentFileList" (a string list, newest first, at most
// kRecentFileCount entries, no duplicates; compared exactly). Entry i shows "&i <file name>",
// its data and status tip are the full path.
//
// Icons: our own SVG files, compiled in as resources under ":/icons/<name>.svg"; a name without
// a file gives a null icon and so an action without icon. create() also registers each drawing
// with the view models' icon set under "<name>.png" (gui/models/icon_set.h), the names the
// panes and views ask for.
//
// Owns: the icons and the name tables. Borrows: the actions, groups and menus, which are Qt
// children of the window given to create and of the menu bar given to createMenus; clear()
// forgets them when that window goes. Threads: the interface thread only. Fails: nothing.

#include <QIcon>
#include <QList>
#include <QString>

#include <array>
#include <map>
#include <string>

class QAction;
class QActionGroup;
class QMenu;
class QMenuBar;
class QObject;
class QToolBar;
class QToolButton;
class QWidget;
class QWidgetAction;

namespace orb {

constexpr int kRecentFileCount = 5;

class MainActions {
  public:
    // Makes every action of the table, with the window as parent. Called once per window.
    void create(QWidget* parent);
    // Forgets every pointer (the window that owned them is going).
    void clear();
    // The action or menu of that member name; null when there is none (or before create).
    QAction* action(const std::string& name) const;
    QMenu* menu(const std::string& name) const;
    // Every action, the window's table's first, then the command rows', each in table order.
    const QList<QAction*>& actions() const { return ordered_; }
    // The icon of the icon set; null for an unknown name.
    QIcon icon(const std::string& name) const;

    // Builds the menus on the bar from the layout table and shows the recent files. The pane and
    // toolbar toggle lists are read here, so they are filled first.
    void createMenus(QMenuBar* bar);
    // Texts, tips and menu titles in the current language.
    void retranslate();
    // Shows the stored recent-file list on the recent-file actions.
    void updateRecentFileActions();
    // Moves `path` to the front of the stored list (at most kRecentFileCount) and shows it.
    void addRecentFile(const QString& path);

    // The file-name part of a path.
    static QString strippedName(const QString& path);

    // The magic wand's drop-down of the photo view's toolbar, made at the first call with the
    // toolbar as parent and handed out again after (clearing the toolbar deletes none of it): a
    // button whose click selects the wand tool (actionPhotoToolWand) and whose arrow opens a menu
    // of the one entry actionWandOptions. Null before create.
    QWidgetAction* wandDropDown(QToolBar* toolbar);

    QActionGroup* photoToolGroup = nullptr;
    QActionGroup* orthoToolGroup = nullptr;
    // The wand's drop-down (wandDropDown); null until it is first made.
    QToolButton* wandToolButton = nullptr;
    QMenu* wandMenu = nullptr;
    QWidgetAction* wandWidgetAction = nullptr;
    QAction* recentFilesSeparator = nullptr;
    std::array<QAction*, kRecentFileCount> recentFileActions{};
    // Filled by the main window with its panes' and toolbar's toggle-view actions.
    QList<QAction*> paneToggleActions;
    QList<QAction*> toolBarToggleActions;

  private:
    void loadIcons();
    QMenu* buildMenu(const std::string& name, QWidget* parent);

    mutable std::map<std::string, QIcon> icons_;  // filled on first use of each name
    std::map<std::string, QAction*> actions_;
    std::map<std::string, QMenu*> menus_;
    QList<QAction*> ordered_;
};

// The one record of the interface.
MainActions& mainActions();

// A new action of the parent, with the icon unless it is null.
QAction* newAction(QObject* parent, const QIcon& icon);
// Text then status tip; nothing for a null action.
void setActionTexts(QAction* action, const QString& text, const QString& statusTip);
// The title; nothing for a null menu.
void setMenuTitle(QMenu* menu, const QString& title);

}  // namespace orb
