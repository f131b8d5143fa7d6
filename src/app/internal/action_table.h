#pragma once

// The tables the main actions are made from besides the command rows
// (commands/framework/command_rows.h): one row per action of the window and the views (member
// name, source text and status tip of the context "Actions", icon name, shortcut, checkable
// state, tool group) and one layout per menu (its entries top to bottom). Adding such an action
// is one row; placing it in a menu is one entry. A command places itself: its row names the
// menu run it stands in.
//
// Shortcut texts: "std:<Name>" is the platform's QKeySequence::StandardKey of that name (New,
// Open, Save, SaveAs, Undo, Redo, Quit); any other text is parsed by QKeySequence in its portable
// form ("F11", "Ctrl+Shift+C", "7").
//
// Menu entries: an action's member name; "-" a separator; a menu's member name ("menuExportDem")
// that submenu; "#<run>" the actions of the command rows placed in "<this menu>#<run>", "#" alone
// those placed in "<this menu>", in row order; "@recent" the separator and the recent-file
// actions; "@panes" and "@toolbars" the main window's toggle-view actions.
//
// Threads: constant data, any thread.

#include <cstddef>

namespace orb::internal {

enum ActionFlags : int { kCheckable = 1, kChecked = 2 };

struct ActionRow {
    const char* name;      // the member name, "actionFileNew"
    const char* text;      // source text, context "Actions"; "&" marks the mnemonic
    const char* tip;       // source status tip; null for none
    const char* icon;      // icon name (":/icons/<icon>.svg"); null for none
    const char* shortcut;  // as above; null for none
    int flags;             // ActionFlags
    const char* group;     // "photo" or "ortho": the exclusive tool group; null for none
};

struct MenuLayout {
    const char* name;            // the member name, "menuFile"
    const char* title;           // source title, context "Actions"
    const char* const* entries;  // null-terminated
    bool onMenuBar;              // a top-level menu (in table order) rather than a submenu
};

extern const ActionRow kActionRows[];
extern const std::size_t kActionRowCount;
extern const MenuLayout kMenuLayouts[];
extern const std::size_t kMenuLayoutCount;

}  // namespace orb::internal
