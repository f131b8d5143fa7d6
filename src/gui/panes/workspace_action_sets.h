#pragma once

// The per-object action sets of the workspace tree: one long-lived QAction per menu entry of
// chunks, camera groups, cameras, markers, scale bars, the photo filters and each data
// component. The tree builds its context menus from them, so enabled states and ticks set for
// one menu persist until another menu sets them again (every action starts enabled). An action
// is found by its untranslated text. A text of the object action catalogue
// (gui/models/object_actions.h) takes its icon (copied from the icon set when the set is made)
// and checkable flag from there, and so do its status tip and translation context unless it was
// added with its own (the command rows' entries, addEntry); retranslate sets the translated texts
// and tips in that context ("ChunkActions", "CameraActions", ..., "Actions" for the shared
// exports), other texts in the set's name.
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
    // Adds an action of that source text with its own status tip and translation context (the
    // catalogue's icon and checkable flag); nothing when the set has the text already.
    void addEntry(const std::string& text, const char* statusTip, const char* context);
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
    void add(const std::string& text, const char* statusTip, const char* context);

    const char* name_;
    std::vector<Entry> actions_;
    QAction* missing_;
};

}  // namespace orb
