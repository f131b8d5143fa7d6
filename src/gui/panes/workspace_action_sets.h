#pragma once

// The per-object action sets of the workspace tree: one long-lived QAction per menu entry of
// chunks, camera groups, cameras, markers, scale bars, the photo filters and each data
// component. The tree builds its context menus from them, so enabled states and ticks set for
// one menu persist until another menu sets them again (every action starts enabled). An action
// is found by its untranslated text. Its icon (copied from the icon set when the action is made),
// checkable flag, status tip and translation context come from the one place that declares the
// text in the set: the object action catalogue (gui/models/object_actions.h) for the panes' own
// entries, the command rows' tree entries (commands/framework/command_rows.h) for those that
// launch a command. retranslate sets the translated texts and tips in that context
// ("ChunkActions", "CameraActions", ..., "Actions" for the shared exports); a text neither
// declares keeps no tip and translates in the set's name.
//
// Owns: its actions (Qt children). Threads: interface thread only. Fails: action() of an
// unknown text is a programming error and gives a shared disabled placeholder action.

#include <QAction>
#include <QObject>
#include <QString>

#include <initializer_list>
#include <string>
#include <vector>

namespace orb {

class WorkspaceActionSet : public QObject {
    Q_OBJECT

  public:
    // The set `name` (its translation context) with one action per text, in that order.
    WorkspaceActionSet(const char* name, std::initializer_list<const char*> texts, QObject* parent);

    const char* name() const { return name_; }
    // Adds the action of that source text, as the constructor does; nothing when the set has the
    // text already.
    void addEntry(const std::string& text);
    QAction* action(const std::string& text) const;
    // Sets every action's translated text.
    void retranslate();

  private:
    struct Entry {
        std::string text;
        const char* statusTip;  // null: none
        const char* context;
        QAction* action;
    };
    const char* name_;
    std::vector<Entry> actions_;
    QAction* missing_;
};

}  // namespace orb
