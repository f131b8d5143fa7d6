/*
 * Describes the actions offered on the document's objects as constant tables, one per action set,
 * and looks rows up by set name and English text. The tables hold only literals; objectActionSets
 * gathers them, each with its name and length, into one list that is built on the first call and
 * not changed afterwards. findObjectActionSet scans that list, and findObjectAction scans the rows
 * of the set it returns. Both hand out pointers into this static data, so callers own nothing and
 * must not free it, and null means no match. A table is invisible to the lookups until
 * objectActionSets lists it.
 */
#include "gui/models/object_actions.h"

#include <cstring>
#include <iterator>

namespace orb {

namespace {

// Member, icon, source text, source status tip, translation context, checkable; in the order of
// each record's members.
const ObjectActionRow kChunkActions[] = {
    {"actionEnableChunks", "enable", "Enable Chunks", "Enable selected chunks", "ChunkActions",
     false},
    {"actionDisableChunks", "disable", "Disable Chunks", "Disable selected chunks", "ChunkActions",
     false},
    {"actionRemoveChunks", "delete", "Remove Chunks", "Remove selected chunks", "ChunkActions",
     false},
    {"actionPhotosAdd", "add_photos", "Add Photos...", "Load additional photos", "ChunkActions",
     false},
    {"actionMarkerAdd", "add_marker", "Add Marker", "Create marker instance", "ChunkActions",
     false},
    {"actionAddCameraGroup", "camera_station", "Add Camera Group", "Create new camera group",
     "ChunkActions", false},
    {"actionRename", "rename", "Rename...", "Rename chunk", "ChunkActions", false},
    {"actionRemoveThumbnails", nullptr, "Remove Thumbnails",
     "Remove thumbnails from selected chunks", "ChunkActions", false},
    {"actionRemoveMasks", nullptr, "Remove Masks", "Remove masks from selected chunks",
     "ChunkActions", false},
    {"actionRemoveMarkers", nullptr, "Remove Markers", "Remove markers from selected chunks",
     "ChunkActions", false},
    {"actionRemoveDepthMaps", nullptr, "Remove Depth Maps",
     "Remove depth maps from selected chunks", "ChunkActions", false},
    {"actionRemoveDenseClouds", nullptr, "Remove Dense Clouds",
     "Remove dense clouds from selected chunks", "ChunkActions", false},
    {"actionRemoveModels", nullptr, "Remove Models", "Remove models from selected chunks",
     "ChunkActions", false},
    {"actionRemoveTextures", nullptr, "Remove Textures",
     "Remove model textures from selected chunks", "ChunkActions", false},
    {"actionRemoveTiledModels", nullptr, "Remove Tiled Models",
     "Remove tiled models from selected chunks", "ChunkActions", false},
    {"actionRemoveElevationModels", nullptr, "Remove Elevation Models",
     "Remove digital elevation models from selected chunks", "ChunkActions", false},
    {"actionRemoveOrthomosaics", nullptr, "Remove Orthomosaics",
     "Remove orthomosaics from selected chunks", "ChunkActions", false},
    {"actionRemoveShapes", nullptr, "Remove Shapes", "Remove shapes from selected chunks",
     "ChunkActions", false},
    {"actionRemoveContours", nullptr, "Remove Contours",
     "Remove contour lines from selected chunks", "ChunkActions", false},
    {"actionSetActive", "tick", "Set Active", "Set chunk as active", "ChunkActions", false},
    {"actionResetTransform", nullptr, "Reset Transform", "Reset chunk transform", "ChunkActions",
     false},
    {"actionShowInfo", "info", "Show Info...", "Show chunk information", "ChunkActions", false},
    {"actionSetMasterChannel", nullptr, "Set Master Channel...",
     "Set master channel for multispectral images", "ChunkActions", false},
    {"actionSetImageBrightness", "contrast", "Set Image Brightness...", "Set image brightness",
     "ChunkActions", false},
    {"actionRasterCalculator", "palette", "Raster Calculator...",
     "Perform NDVI and other index calculations", "ChunkActions", false},
    {"actionReferenceSettings", "settings", "Reference Settings...", "Change reference settings",
     "ChunkActions", false},
};
// Folder and Station are the only checkable rows of this set. A row carries just the flag: nothing
// in the table makes the two exclude each other or says which one is checked, so that has to come
// from the code that uses the rows.
const ObjectActionRow kCameraGroupActions[] = {
    {"actionPhotosAdd", "add_photos", "Add Photos...", "Load additional photos",
     "CameraGroupActions", false},
    {"actionSetTypeFolder", nullptr, "Folder", "Set group type to folder", "CameraGroupActions",
     true},
    {"actionSetTypeStation", nullptr, "Station", "Set group type to camera station",
     "CameraGroupActions", true},
    {"actionRemoveCameraGroups", "delete", "Remove Camera Groups", "Remove selected camera groups",
     "CameraGroupActions", false},
    {"actionRename", "rename", "Rename...", "Rename camera group", "CameraGroupActions", false},
};
// Texts are compared whole, so neighbours such as "Check" and "Check Image Paths...", or "Open"
// and "Open in New Tab", never answer for each other. The trailing dots belong to the text:
// "Rename..." finds a row here, "Rename" finds none.
const ObjectActionRow kCameraActions[] = {
    {"actionOpen", nullptr, "Open", "Open selected camera", "CameraActions", false},
    {"actionOpenInNewTab", nullptr, "Open in New Tab", "Open selected camera in new tab",
     "CameraActions", false},
    {"actionEnableCameras", "enable", "Enable Cameras", "Enable selected cameras", "CameraActions",
     false},
    {"actionDisableCameras", "disable", "Disable Cameras", "Disable selected cameras",
     "CameraActions", false},
    {"actionRemoveCameras", "delete", "Remove Cameras", "Remove selected cameras", "CameraActions",
     false},
    {"actionNewChunk", "add_chunk", "New Chunk", "Create new chunk from selected cameras",
     "CameraActions", false},
    {"actionNewCameraGroup", "add_folder", "New Camera Group",
     "Create new camera group from selected cameras", "CameraActions", false},
    {"actionRotateLeft", "rotate_left", "Rotate Left", "Rotate selected photos counterclockwise",
     "CameraActions", false},
    {"actionRotateRight", "rotate_right", "Rotate Right", "Rotate selected photos clockwise",
     "CameraActions", false},
    {"actionResetCameraAlignment", nullptr, "Reset Camera Alignment", "Reset camera alignment",
     "CameraActions", false},
    {"actionEstimateImageQuality", nullptr, "Estimate Image Quality...",
     "Estimate quality of selected images", "CameraActions", false},
    {"actionCheckImagePaths", nullptr, "Check Image Paths...", "Check paths for selected images",
     "CameraActions", false},
    {"actionImportMask", nullptr, "Import Masks...", "Import masks", "CameraActions", false},
    {"actionExportMask", nullptr, "Export Masks...", "Export masks", "CameraActions", false},
    {"actionInvertMasks", nullptr, "Invert Masks...", "Invert masks", "CameraActions", false},
    {"actionResetMasks", nullptr, "Reset Masks...", "Reset masks", "CameraActions", false},
    {"actionLookThrough", nullptr, "Look Through", "Switch view to selected camera viewpoint",
     "CameraActions", false},
    {"actionShowInfo", "info", "Show Info...", "Show camera information", "CameraActions", false},
    {"actionChangePath", nullptr, "Change Path...", "Change image path", "CameraActions", false},
    {"actionViewMatches", nullptr, "View Matches...", "Show detected matches", "CameraActions",
     false},
    {"actionRename", "rename", "Rename...", "Rename camera", "CameraActions", false},
    {"actionCreateScaleBar", "scalebar_add", "Create Scale Bar",
     "Create scale bar from selected cameras", "CameraActions", false},
    {"actionInvertSelection", nullptr, "Invert Selection", "Invert selection for cameras",
     "CameraActions", false},
    {"actionCheck", nullptr, "Check", "Check selected entries", "CameraActions", false},
    {"actionUncheck", nullptr, "Uncheck", "Uncheck selected entries", "CameraActions", false},
    {"actionClear", nullptr, "Clear", "Delete selected entries", "CameraActions", false},
    {"actionSetAccuracy", nullptr, "Set Accuracy...", "Set accuracy for selected entries",
     "CameraActions", false},
};
// "Remove Marker" and "Remove Markers" are separate rows whose texts and member names differ by
// one letter, so a slip in a lookup yields a valid row for the other action instead of null.
// "Clear" (selected entries) and "Clear Markers" (projections in the current photo) are separate
// in the same way.
const ObjectActionRow kMarkerActions[] = {
    {"actionRemoveMarker", "delete", "Remove Marker", "Remove selected marker", "MarkerActions",
     false},
    {"actionRemoveMarkers", "delete", "Remove Markers", "Remove selected markers", "MarkerActions",
     false},
    {"actionCreateScaleBar", "scalebar_add", "Create Scale Bar",
     "Create scale bar from selected markers", "MarkerActions", false},
    {"actionRename", "rename", "Rename...", "Rename marker", "MarkerActions", false},
    {"actionShowInfo", "info", "Show Info...", "Show marker information", "MarkerActions", false},
    {"actionInvertSelection", nullptr, "Invert Selection", "Invert selection for markers",
     "MarkerActions", false},
    {"actionCreateMarker", "add_marker", "Create Marker", "Create marker", "MarkerActions", false},
    {"actionPlaceMarker", nullptr, "Place Marker", "Place marker at estimated position",
     "MarkerActions", false},
    {"actionPinMarker", nullptr, "Pin Marker", "Pin selected marker", "MarkerActions", false},
    {"actionUnpinMarker", nullptr, "Unpin Marker", "Unpin selected marker", "MarkerActions", false},
    {"actionClearMarkers", nullptr, "Clear Markers", "Remove marker projections from current photo",
     "MarkerActions", false},
    {"actionCheck", nullptr, "Check", "Check selected entries", "MarkerActions", false},
    {"actionUncheck", nullptr, "Uncheck", "Uncheck selected entries", "MarkerActions", false},
    {"actionClear", nullptr, "Clear", "Delete selected entries", "MarkerActions", false},
    {"actionSetAccuracy", nullptr, "Set Accuracy...", "Set accuracy for selected entries",
     "MarkerActions", false},
};
// The last four rows repeat the texts, tips and null icons of the same rows in the camera and
// marker tables, but under their own context. Each set can therefore be translated on its own, and
// a change of wording has to be made in all three tables to keep them alike.
const ObjectActionRow kScalebarActions[] = {
    {"actionRemoveScaleBars", "delete", "Remove Scale Bars", "Remove selected scale bars",
     "ScalebarActions", false},
    {"actionRename", "rename", "Rename...", "Rename scale bar", "ScalebarActions", false},
    {"actionInvertSelection", nullptr, "Invert Selection", "Invert selection for scale bars",
     "ScalebarActions", false},
    {"actionCheck", nullptr, "Check", "Check selected entries", "ScalebarActions", false},
    {"actionUncheck", nullptr, "Uncheck", "Uncheck selected entries", "ScalebarActions", false},
    {"actionClear", nullptr, "Clear", "Delete selected entries", "ScalebarActions", false},
    {"actionSetAccuracy", nullptr, "Set Accuracy...", "Set accuracy for selected entries",
     "ScalebarActions", false},
};
// The rows for one marker and for several markers share the icon "filter_markers", while those for
// points and for a point have different ones. An icon name therefore does not identify a row; the
// text does.
const ObjectActionRow kFilterActions[] = {
    {"actionFilterBySelection", "filter_selection", "Filter Photos by Selection",
     "Filter photos by selection", "FilterActions", false},
    {"actionFilterByMarker", "filter_markers", "Filter Photos by Marker", "Filter photos by marker",
     "FilterActions", false},
    {"actionFilterByMarkers", "filter_markers", "Filter Photos by Markers",
     "Filter photos by markers", "FilterActions", false},
    {"actionFilterByPoints", "filter_points", "Filter Photos by Points", "Filter photos by points",
     "FilterActions", false},
    {"actionFilterByPoint", "filter_pointer", "Filter Photos by Point", "Filter photos by point",
     "FilterActions", false},
    {"actionResetFilter", "reset_filter", "Reset Filter", "Reset applied filter", "FilterActions",
     false},
};
// From here on, some tables use the shared context "Actions" instead of their set's own name. The
// set name serves the lookup and the context serves translation, so one cannot stand in for the
// other: findObjectActionSet("Actions") returns null.
const ObjectActionRow kPointCloudActions[] = {
    {"actionRemoveTiePoints", "delete", "Remove Tie Points", "Remove selected tie point cloud",
     "Actions", false},
};
// A single row is still kept as an array, so that std::size gives 1 and the table joins the list
// in the same way as the longer ones.
const ObjectActionRow kDenseCloudActions[] = {
    {"actionRemoveDenseCloud", "delete", "Remove Dense Cloud", "Remove selected dense cloud",
     "Actions", false},
};
// The chunk table has a row with the same member and text, but with no icon, another tip and
// another context. Only the set name passed to the lookup tells the two apart.
const ObjectActionRow kDepthMapsActions[] = {
    {"actionRemoveDepthMaps", "delete", "Remove Depth Maps", "Remove selected depth maps",
     "Actions", false},
};
// Two of these rows have a null icon and one has a name, so whoever reads a row has to test the
// icon before treating it as a string.
const ObjectActionRow kModelActions[] = {
    {"actionRemoveModel", "delete", "Remove Model", "Remove selected model", "Actions", false},
    {"actionRemoveTexture", nullptr, "Remove Texture", "Remove model texture", "Actions", false},
    {"actionChangeColor", nullptr, "Change Color...", "Change model color", "Actions", false},
};
// Qt finds a translation by context and source text together, so the tables with the context
// "Actions" draw on one common pool. Two of their rows with equal text would also share one
// translation; as the tables stand, their texts all differ.
const ObjectActionRow kTiledModelActions[] = {
    {"actionRemoveTiledModel", "delete", "Remove Tiled Model", "Remove selected tiled model",
     "Actions", false},
};
// The text to search for is "Remove DEM", while the related row of the chunk table reads "Remove
// Elevation Models". Neither can be derived from the set's name, so a caller has to pass the exact
// text.
const ObjectActionRow kElevationActions[] = {
    {"actionRemoveDem", "delete", "Remove DEM", "Remove selected digital elevation models",
     "Actions", false},
};
// Both rows show the "delete" icon, so only text and tip separate removing the orthomosaic from
// removing the orthorectified images.
const ObjectActionRow kOrthomosaicActions[] = {
    {"actionRemoveOrthomosaic", "delete", "Remove Orthomosaic", "Remove selected orthomosaic",
     "Actions", false},
    {"actionRemoveOrthophotos", "delete", "Remove Orthophotos", "Remove orthorectified images",
     "Actions", false},
};
// The three boundary rows are checkable; together with the two group types in kCameraGroupActions
// they are the only such rows in these tables. "None" is a choice beside the other two, not a
// plain command, which is why it carries the flag as well.
const ObjectActionRow kShapesActions[] = {
    {"actionAddShapeLayer", "shapes_add", "Add Shape Layer", "Add new shape layer", "ShapesActions",
     false},
    {"actionRemoveShapes", "delete", "Remove Shapes", "Remove shape layer", "ShapesActions", false},
    {"actionUpdateAltitudes", nullptr, "Update Altitudes", "Update shape altitudes from DEM",
     "ShapesActions", false},
    {"actionInsertVertex", nullptr, "Insert Vertex", "Insert new vertex", "ShapesActions", false},
    {"actionDeleteVertex", nullptr, "Delete Vertex", "Delete selected vertex", "ShapesActions",
     false},
    {"actionAssignImages", nullptr, "Assign Images...", "Assign images to the shape region",
     "ShapesActions", false},
    {"actionDeleteShape", "delete", "Delete Shape", "Delete selected shape", "ShapesActions",
     false},
    {"actionBoundaryNone", nullptr, "None", "Reset boundary flag for selected shape",
     "ShapesActions", true},
    {"actionOuterBoundary", nullptr, "Outer Boundary", "Use selected shape as outer boundary",
     "ShapesActions", true},
    {"actionInnerBoundary", nullptr, "Inner Boundary", "Use selected shape as inner boundary",
     "ShapesActions", true},
    {"actionMeasure", nullptr, "Measure...", "Measure shape", "ShapesActions", false},
    {"actionProperties", nullptr, "Properties...", "Show shape properties", "ShapesActions", false},
};
// The texts here speak of layers although the set is named after shape groups. "Remove Layers" is
// the text to look up in this set; "Remove Shapes" belongs to ShapesActions, where its tip reads
// "Remove shape layer".
const ObjectActionRow kShapeGroupActions[] = {
    {"actionRename", "rename", "Rename...", "Rename shape layer", "ShapeGroupActions", false},
    {"actionSetAsDefault", nullptr, "Set As Default", "Use selected layer by default",
     "ShapeGroupActions", false},
    {"actionRemoveLayers", "delete", "Remove Layers", "Remove selected layers", "ShapeGroupActions",
     false},
    {"actionEnableLayers", "enable", "Enable Layers", "Enable selected layers", "ShapeGroupActions",
     false},
    {"actionDisableLayers", "disable", "Disable Layers", "Disable selected layers",
     "ShapeGroupActions", false},
    {"actionSelectShapes", nullptr, "Select Shapes", "Select shapes", "ShapeGroupActions", false},
    {"actionMoveShapes", nullptr, "Move Shapes", "Move shapes to another layer",
     "ShapeGroupActions", false},
};
// Looking up "Remove Contours" succeeds both in this set and in ChunkActions but gives different
// rows: this one has the "delete" icon, the other has none and speaks of the selected chunks.
const ObjectActionRow kContoursActions[] = {
    {"actionRemoveContours", "delete", "Remove Contours", "Remove contour lines", "Actions", false},
};

}  // namespace

// The list is a function-local static: the first call builds it, and the language makes other
// threads wait while that happens. Being const, it never reallocates, so references and pointers
// to its elements stay valid until static objects are destroyed at exit.
const std::vector<ObjectActionSetRows>& objectActionSets() {
    // std::size takes each length from the array's type, so a row added to a table needs no change
    // here, while a new table needs its own entry. The name is typed by hand and is the lookup
    // key; a misspelt one would make the set impossible to find under its intended name.
    static const std::vector<ObjectActionSetRows> sets = {
        {"ChunkActions", kChunkActions, std::size(kChunkActions)},
        {"CameraGroupActions", kCameraGroupActions, std::size(kCameraGroupActions)},
        {"CameraActions", kCameraActions, std::size(kCameraActions)},
        {"MarkerActions", kMarkerActions, std::size(kMarkerActions)},
        {"ScalebarActions", kScalebarActions, std::size(kScalebarActions)},
        {"FilterActions", kFilterActions, std::size(kFilterActions)},
        {"PointCloudActions", kPointCloudActions, std::size(kPointCloudActions)},
        {"DenseCloudActions", kDenseCloudActions, std::size(kDenseCloudActions)},
        {"DepthMapsActions", kDepthMapsActions, std::size(kDepthMapsActions)},
        {"ModelActions", kModelActions, std::size(kModelActions)},
        {"TiledModelActions", kTiledModelActions, std::size(kTiledModelActions)},
        {"ElevationActions", kElevationActions, std::size(kElevationActions)},
        {"OrthomosaicActions", kOrthomosaicActions, std::size(kOrthomosaicActions)},
        {"ShapesActions", kShapesActions, std::size(kShapesActions)},
        {"ShapeGroupActions", kShapeGroupActions, std::size(kShapeGroupActions)},
        {"ContoursActions", kContoursActions, std::size(kContoursActions)},
    };
    return sets;
}

// Walks the list in order and compares names exactly, including case. The name must not be null,
// because strcmp reads through it.
const ObjectActionSetRows* findObjectActionSet(const char* set) {
    for (const ObjectActionSetRows& s : objectActionSets()) {
        if (std::strcmp(s.name, set) == 0) {
            // s is a reference to the element in the static list, so its address outlives the
            // call. With a loop variable taken by value this pointer would dangle.
            return &s;
        }
    }
    return nullptr;
}

// Narrows first by set, then by the English source text, never by a translated one. For
// "CameraGroupActions" and "Station" the second set is chosen and its row at i = 2 is returned,
// the one with the member actionSetTypeStation.
const ObjectActionRow* findObjectAction(const char* set, const char* text) {
    const ObjectActionSetRows* rows = findObjectActionSet(set);
    // An unknown set ends the search before the text is looked at; without this test the loop
    // would read the count through a null pointer.
    if (rows == nullptr) {
        return nullptr;
    }
    // The rows carry no end marker, so the stored count is what keeps the walk inside the array.
    for (std::size_t i = 0; i < rows->count; ++i) {
        // The first match wins, so a second row with the same text in one set could never be
        // reached. At present no set repeats a text, and new rows have to keep it that way. The
        // text must not be null.
        if (std::strcmp(rows->rows[i].text, text) == 0) {
            return &rows->rows[i];
        }
    }
    // Null stands for an unknown text as well as for an unknown set; a caller that needs to know
    // which one it was can ask findObjectActionSet first.
    return nullptr;
}

}  // namespace orb
