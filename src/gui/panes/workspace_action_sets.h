#pragma once

// The per-object action sets of the workspace tree: one long-lived QAction per menu entry of
// chunks, camera groups, cameras, markers, scale bars, the photo filters and each data
// component. The tree builds its context menus from them, so enabled states and ticks set for
// one menu persist until another menu sets them again (every action starts enabled). An action
// is found by its untranslated text. A text of the object action catalogue
// (gui/models/object_actions.h) takes its icon (copied from the icon set when the set is made),
// checkable flag and status tip from there; retranslate sets the translated texts and tips in
// the catalogue's context ("ChunkActions", "CameraActions", ..., "Actions" for the shared
// exports), other texts in the set's name.
//
// Owns: its actions (Qt children). Threads: interface thread only. Fails: action() of an
// unknown text is a programming error and gives a shared disabled placeholder action.

#include <QAction>
#include <QObject>
#include <QString>

#include <initializer_list>
#include <vector>

namespace orb {

class WorkspaceActionSet : public QObject {
    Q_OBJECT

  public:
    // The set `name` (its translation context) with one action per text, in that order.
    WorkspaceActionSet(const char* name, std::initializer_list<const char*> texts, QObject* parent);

    const char* name() const { return name_; }
    QAction* action(const char* text) const;
    // Sets every action's translated text.
    void retranslate();

  private:
    const char* name_;
    std::vector<std::pair<const char*, QAction*>> actions_;
    QAction* missing_;
};

}  // namespace orb
