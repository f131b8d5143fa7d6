#pragma once

// The object action catalogue: what the context menus and toolbars offer for each kind of object
// (a chunk, a camera group, a camera, a marker, a scale bar, the photo filters, the tie points,
// the dense cloud, the depth maps, the model, the tiled model, the DEM, the orthomosaic, the
// shapes, a shape layer, the contour lines), in sixteen sets. Each row gives the action's icon (a
// name of the icon set, looked up as "<icon>.png" with modelIcon, icon_set.h; null for none), its
// source text and status tip (no mnemonics), the translation context both are looked up in, and
// whether it is checkable (never exclusive: exclusivity is the owner's).
//
// The catalogue holds the entries that act on the object themselves. The entries of the sets
// that launch a command (the builds, the exports, the edits of the orthomosaic and the dense
// cloud) are the command rows' tree entries (commands/framework/command_rows.h), which give
// their texts, tips and icons; the action sets of the panes (gui/panes/workspace_action_sets.h)
// join the two, 161 actions in all, and a test of the panes holds that no text is declared in
// both.
//
// The owners (the workspace tree, the panes, the views) make their own actions from these rows,
// one instance per owner, and decide themselves what is enabled, checked or visible; the sets
// make no connection and keep no state.
//
// Threads: the tables are constant; any thread. Fails: a lookup of an unknown set or text gives
// null.

#include <cstddef>
#include <vector>

namespace orb {

struct ObjectActionRow {
    const char* member;     // the record member's name, "actionEnableChunks"
    const char* icon;       // icon set name ("enable"), null for none
    const char* text;       // source text
    const char* statusTip;  // source status tip
    const char* context;    // translation context of the text and tip
    bool checkable;
};

struct ObjectActionSetRows {
    const char* name;  // "ChunkActions", ...
    const ObjectActionRow* rows;
    std::size_t count;
};

// The sixteen sets, in the order ChunkActions, CameraGroupActions, CameraActions, MarkerActions,
// ScalebarActions, FilterActions, PointCloudActions, DenseCloudActions, DepthMapsActions,
// ModelActions, TiledModelActions, ElevationActions, OrthomosaicActions, ShapesActions,
// ShapeGroupActions, ContoursActions.
const std::vector<ObjectActionSetRows>& objectActionSets();
// The set of that name; null for another name.
const ObjectActionSetRows* findObjectActionSet(const char* set);
// The row of the set with that source text; null when the set or the text is unknown.
const ObjectActionRow* findObjectAction(const char* set, const char* text);

}  // namespace orb
