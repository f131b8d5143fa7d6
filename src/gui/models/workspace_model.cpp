/*
 * Presents the document as a one-column tree: one workspace row, chunks below it, each chunk's
 * contents below that, then groups and cameras, markers, scale bars and shape groups. Each row is
 * an Item holding a cached caption and a weak pointer or key to its document object.
 * updateRootTitle refreshes the tree from the top down: each level matches its old rows to the
 * current objects, lets syncRows remove and insert rows, fills the items by position and then
 * descends. Edits and drops go the other way, into the document objects, and leave the Items to
 * the next refresh.
 */
#include "gui/models/workspace_model.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QIODevice>

#include <map>
#include <optional>
#include <set>

#include "document/components/shapes.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/scalebar.h"
#include "gui/models/icon_set.h"
#include "gui/models/internal/model_support.h"
#include "gui/models/internal/workspace_texts.h"
#include "gui/models/scene.h"

namespace orb {

namespace {

// One handler for the whole process, shared by every model. The function-local static is built on
// first use, so a handler can be set at any time, even during static initialisation. It starts
// empty, and dropMimeData refuses file drops while it is.
WorkspaceFileDropHandler& fileDropHandler() {
    static WorkspaceFileDropHandler handler;
    return handler;
}

using Item = ItemModelWorkspace::Item;

// The old row of every child whose match key is known (a later row overwrites an earlier one).
template <class Key, class KeyOf>
std::map<Key, int> oldRows(const Item& parent, KeyOf keyOf) {
    std::map<Key, int> rows;
    for (std::size_t i = 0; i < parent.children.size(); ++i) {
        // A child without a key, such as a blank row or one whose document object has died, gets
        // no entry. No new position can then claim its row, so syncRows removes it.
        if (const std::optional<Key> key = keyOf(*parent.children[i])) {
            rows[*key] = static_cast<int>(i);
        }
    }
    return rows;
}

// Gives for each new position the old row with the same key, or -1 where a row has to be inserted.
// With rows {a: 0, b: 1} and keys {b, c} the result is {1, -1}; old row 0 is named nowhere and is
// dropped.
template <class Key>
std::vector<int> mappingOf(const std::map<Key, int>& rows, const std::vector<Key>& keys) {
    std::vector<int> mapping;
    mapping.reserve(keys.size());
    for (const Key& k : keys) {
        const auto it = rows.find(k);
        mapping.push_back(it == rows.end() ? -1 : it->second);
    }
    return mapping;
}

// What a drag of this tree carries: the model and document it came from, then the items.
struct DraggedItems {
    // The model and document are addresses turned into numbers, compared at the drop and never
    // followed. The process id goes with them because the same address can mean something else in
    // another process.
    quint64 model = 0;
    quint64 workspace = 0;
    qint64 process = 0;
    // Keys, not pointers, so that the drop looks each object up again in case the document changed
    // during the drag. A camera or group key counts only together with its chunk key, as it is
    // looked up in that chunk.
    struct Entry {
        int type = 0;
        qint32 chunk = -1;
        quint32 key = 0;
    };
    std::vector<Entry> items;
};

// Field order and widths are a contract with decode: three 8-byte numbers and a 4-byte count make
// 28 bytes, then each item adds 12. The casts matter because QDataStream writes as many bytes as
// the C++ type has. A drag of two cameras takes 52 bytes.
QByteArray encode(const DraggedItems& d) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << d.process << d.model << d.workspace << quint32(d.items.size());
    for (const auto& e : d.items) {
        out << qint32(e.type) << e.chunk << e.key;
    }
    return bytes;
}

// Fails: false for data that does not decode (counts are checked against the bytes present).
bool decode(const QByteArray& bytes, DraggedItems& d) {
    QDataStream in(bytes);
    quint32 count = 0;
    in >> d.process >> d.model >> d.workspace >> count;
    constexpr int kEntryBytes = 12;
    // Bounding the count first keeps a damaged one from driving the loop through billions of
    // items. The bound also counts the header bytes, so it is generous: 52 bytes admit a count of
    // 4 though only 2 entries fit. Reading past the end is caught by the status check after the
    // loop.
    if (in.status() != QDataStream::Ok ||
        count > static_cast<quint32>(bytes.size() / kEntryBytes)) {
        return false;
    }
    for (quint32 i = 0; i < count; ++i) {
        DraggedItems::Entry e;
        qint32 type = 0;
        in >> type >> e.chunk >> e.key;
        e.type = type;
        d.items.push_back(e);
    }
    // On false, `d` may already hold some of the entries, so a caller must not use it then.
    return in.status() == QDataStream::Ok;
}

}  // namespace

// Absent from mimeTypes: mimeData attaches this format beside Qt's own item list, and dropMimeData
// looks for it by name.
const char* const ItemModelWorkspace::kItemsMimeType = "application/x-orbisculp-workspace-items";

void setWorkspaceFileDropHandler(WorkspaceFileDropHandler handler) {
    fileDropHandler() = std::move(handler);
}

ItemModelWorkspace::ItemModelWorkspace(QObject* parent) : QAbstractItemModel(parent) {
    boldFont_.setBold(true);
}

ItemModelWorkspace::~ItemModelWorkspace() = default;

// Every index carries its Item as internal pointer. An invalid index gives null, not the root,
// because the workspace row is an item with an index of its own; callers have to handle null.
ItemModelWorkspace::Item* ItemModelWorkspace::itemFromIndex(const QModelIndex& index) {
    return index.isValid() ? static_cast<Item*>(index.internalPointer()) : nullptr;
}

// Climbs from the item itself, so a chunk's item answers with its own chunk. The result is null
// for the workspace row, which has no chunk above it, and also when the chunk has died while its
// row still stands.
std::shared_ptr<Chunk> ItemModelWorkspace::chunkOfItem(const Item* item) {
    for (; item; item = item->parent) {
        if (item->type == TypeChunk) {
            return item->chunk.lock();
        }
    }
    return nullptr;
}

QModelIndex ItemModelWorkspace::index(int row, int column, const QModelIndex& parent) const {
    // hasIndex compares row and column with rowCount and columnCount, which keeps children[row]
    // below within bounds.
    if (!hasIndex(row, column, parent)) {
        return QModelIndex();
    }
    if (!parent.isValid()) {
        return createIndex(row, column, const_cast<Item*>(&root_));
    }
    Item* p = itemFromIndex(parent);
    return createIndex(row, column, p->children[row].get());
}

// Items don't store their row, so it is searched for among the siblings, at a cost that grows with
// their number. The root has no parent to search and is always row 0.
QModelIndex ItemModelWorkspace::indexOf(Item* item) const {
    if (!item || item == &root_) {
        return item ? createIndex(0, 0, item) : QModelIndex();
    }
    const Item* p = item->parent;
    for (std::size_t i = 0; i < p->children.size(); ++i) {
        if (p->children[i].get() == item) {
            return createIndex(static_cast<int>(i), 0, item);
        }
    }
    return QModelIndex();
}

QModelIndex ItemModelWorkspace::parent(const QModelIndex& index) const {
    Item* item = itemFromIndex(index);
    if (!item || item == &root_) {
        return QModelIndex();
    }
    return indexOf(item->parent);
}

int ItemModelWorkspace::rowCount(const QModelIndex& parent) const {
    // By Qt's convention for trees, children hang from column 0 alone.
    if (parent.column() > 0) {
        return 0;
    }
    if (!parent.isValid()) {
        return 1;
    }
    return static_cast<int>(itemFromIndex(parent)->children.size());
}

int ItemModelWorkspace::columnCount(const QModelIndex&) const {
    return 1;
}

namespace {

QIcon iconOf(const Item& item) {
    switch (item.type) {
        case ItemModelWorkspace::TypeWorkspace:
            return modelIcon("workspace.png");
        case ItemModelWorkspace::TypeChunk: {
            const auto chunk = item.chunk.lock();
            return !chunk
                       ? QIcon()
                       : modelIcon(chunk->enabled() ? "chunk_enabled.png" : "chunk_disabled.png");
        }
        case ItemModelWorkspace::TypeCamera: {
            const auto camera = item.camera.lock();
            return !camera
                       ? QIcon()
                       : modelIcon(camera->enabled() ? "photo_enabled.png" : "photo_disabled.png");
        }
        case ItemModelWorkspace::TypeCameraGroup: {
            const auto group = item.cameraGroup.lock();
            const bool station = group && group->type() == CameraGroup::Station;
            // A group counts as lit when it is empty or holds at least one living, enabled camera.
            // Three disabled cameras give the disabled icon, and enabling one of them is enough to
            // change it.
            bool lit = item.children.empty();
            for (const auto& child : item.children) {
                const auto camera = child->camera.lock();
                lit = lit || (camera && camera->enabled());
            }
            if (station) {
                return modelIcon(lit ? "station_closed.png" : "station_closed_disabled.png");
            }
            return modelIcon(lit ? "folder_close.png" : "folder_closed_disabled.png");
        }
        case ItemModelWorkspace::TypeCameras:
        case ItemModelWorkspace::TypeMarkers:
        case ItemModelWorkspace::TypeScalebars:
        case ItemModelWorkspace::TypeShapes:
            return modelIcon("folder_close.png");
        case ItemModelWorkspace::TypeModel:
            return modelIcon("mesh.png");
        case ItemModelWorkspace::TypeMarker:
            return modelIcon("marker.png");
        case ItemModelWorkspace::TypeScalebar:
            return modelIcon("scalebar.png");
        case ItemModelWorkspace::TypePointCloud:
            return modelIcon("points.png");
        case ItemModelWorkspace::TypeDepthMaps:
            return modelIcon("depth_map.png");
        case ItemModelWorkspace::TypeDenseCloud:
            return modelIcon("dense_points.png");
        case ItemModelWorkspace::TypeTiledModel:
            return modelIcon("tiled_model.png");
        case ItemModelWorkspace::TypeElevation:
            return modelIcon("elevation.png");
        case ItemModelWorkspace::TypeOrthomosaic:
            return modelIcon("ortho.png");
        case ItemModelWorkspace::TypeContours:
            return modelIcon("contours.png");
        case ItemModelWorkspace::TypeShapeGroup: {
            // An expired shape group takes the enabled icon, whereas an expired chunk or camera
            // shows none.
            const auto layer = item.shapeGroup.lock();
            return modelIcon(!layer || layer->enabled() ? "shapes.png" : "shapes_disabled.png");
        }
        default:
            return QIcon();
    }
}

// The bare label of the document object, read at the time of the call and not from the cached
// caption. Types without an editable label and expired objects give an empty string.
std::string labelOf(const Item& item) {
    switch (item.type) {
        case ItemModelWorkspace::TypeChunk:
            if (const auto o = item.chunk.lock()) {
                return o->label();
            }
            break;
        case ItemModelWorkspace::TypeCameraGroup:
            if (const auto o = item.cameraGroup.lock()) {
                return o->label();
            }
            break;
        case ItemModelWorkspace::TypeCamera:
            if (const auto o = item.camera.lock()) {
                return o->label();
            }
            break;
        case ItemModelWorkspace::TypeMarker:
            if (const auto o = item.marker.lock()) {
                return o->label();
            }
            break;
        case ItemModelWorkspace::TypeScalebar:
            if (const auto o = item.scalebar.lock()) {
                return o->label();
            }
            break;
        case ItemModelWorkspace::TypeShapeGroup:
            if (const auto o = item.shapeGroup.lock()) {
                return o->label();
            }
            break;
        default:
            break;
    }
    return std::string();
}

}  // namespace

QVariant ItemModelWorkspace::data(const QModelIndex& index, int role) const {
    const Item* item = itemFromIndex(index);
    if (!item) {
        return QVariant();
    }
    // Views call this while painting, and Qt doesn't support exceptions passing through its event
    // handling, so an error is printed and the cell stays empty.
    try {
        switch (role) {
            case Qt::DisplayRole:
                return item->text;
            case Qt::DecorationRole:
                return iconOf(*item);
            case Qt::EditRole:
                // An editor opens on the label alone, not on the displayed caption, which for a
                // camera group is also built from its camera counts. setData would otherwise write
                // those extras back into the label.
                return internal::fromUtf8(labelOf(*item));
            case Qt::FontRole:
                return item->type == TypeChunk && item->active ? boldFont_ : normalFont_;
            default:
                return QVariant();
        }
    } catch (const std::exception& e) {
        internal::printError(e);
        return QVariant();
    }
}

Qt::ItemFlags ItemModelWorkspace::flags(const QModelIndex& index) const {
    // Dropping is allowed on the invalid index too, so a drop on the empty area of a view can
    // reach dropMimeData, with a null target.
    Qt::ItemFlags f = QAbstractItemModel::flags(index) | Qt::ItemIsDropEnabled;
    const Item* item = itemFromIndex(index);
    if (!item) {
        return f;
    }
    // Any item can start a drag, but mimeData records just chunks, cameras and camera groups.
    // Dragging a marker alone yields an empty item list, which moves nothing.
    f |= Qt::ItemIsDragEnabled;
    switch (item->type) {
        case TypeChunk:
        case TypeCameraGroup:
        case TypeCamera:
        case TypeMarker:
        case TypeScalebar:
        case TypeShapeGroup:
            f |= Qt::ItemIsEditable;
            break;
        default:
            break;
    }
    return f;
}

// Writes the label into the document object and leaves the item's cached caption as it is; the
// next refresh rebuilds it. The types handled here must match those that flags marks editable and
// labelOf can read.
bool ItemModelWorkspace::setData(const QModelIndex& index, const QVariant& value, int role) {
    const Item* item = itemFromIndex(index);
    if (!item) {
        return false;
    }
    if (role != Qt::EditRole) {
        return true;
    }
    const std::string label = internal::toUtf8(value.toString());
    try {
        switch (item->type) {
            case TypeChunk:
                if (const auto o = item->chunk.lock()) {
                    o->setLabel(label);
                }
                break;
            case TypeCameraGroup:
                if (const auto o = item->cameraGroup.lock()) {
                    o->setLabel(label);
                }
                break;
            case TypeCamera:
                if (const auto o = item->camera.lock()) {
                    o->setLabel(label);
                }
                break;
            case TypeMarker:
                if (const auto o = item->marker.lock()) {
                    o->setLabel(label);
                }
                break;
            case TypeScalebar:
                if (const auto o = item->scalebar.lock()) {
                    o->setLabel(label);
                }
                break;
            case TypeShapeGroup:
                if (const auto o = item->shapeGroup.lock()) {
                    o->setLabel(label);
                }
                break;
            default:
                break;
        }
    } catch (const std::exception& e) {
        internal::printError(e);
    }
    return true;
}

// New items get nothing but their parent pointer, so whoever inserts them has to fill in type, key
// and object before they mean anything. An invalid parent is refused, which keeps the workspace
// row the single top-level row. Items are held by unique_ptr, so their addresses, and with them
// the internal pointers of indexes, survive when siblings are inserted.
bool ItemModelWorkspace::insertRows(int row, int count, const QModelIndex& parent) {
    Item* p = itemFromIndex(parent);
    if (!p || count < 1 || row < 0 || row > static_cast<int>(p->children.size())) {
        return false;
    }
    beginInsertRows(parent, row, row + count - 1);
    for (int i = 0; i < count; ++i) {
        auto item = std::make_unique<Item>();
        item->parent = p;
        p->children.insert(p->children.begin() + row + i, std::move(item));
    }
    endInsertRows();
    return true;
}

bool ItemModelWorkspace::removeRows(int row, int count, const QModelIndex& parent) {
    Item* p = itemFromIndex(parent);
    if (!p || count < 1 || row < 0 || row + count > static_cast<int>(p->children.size())) {
        return false;
    }
    beginRemoveRows(parent, row, row + count - 1);
    // Erasing destroys the items with their whole subtrees. It has to happen between the begin and
    // end calls, which let Qt invalidate persistent indexes that would otherwise point at freed
    // items.
    p->children.erase(p->children.begin() + row, p->children.begin() + row + count);
    endRemoveRows();
    return true;
}

// Brings the child rows to the shape of `mapping`, which holds for each new position an old row
// or, for a new one, a value outside the old range. With four old rows and {0, -1, 3}, rows 1 and
// 2 are removed in one call, then one blank row is inserted at 1. An old row may appear at most
// once: the callers go on to write children[k] for every position, and a repeated row would leave
// fewer children than positions.
void ItemModelWorkspace::syncRows(const QModelIndex& parent, const std::vector<int>& mapping) {
    Item* p = itemFromIndex(parent);
    const int oldCount = static_cast<int>(p->children.size());
    std::vector<bool> staying(oldCount, false);
    for (int old : mapping) {
        if (old >= 0 && old < oldCount) {
            staying[old] = true;
        }
    }
    std::vector<int> positionAfter(oldCount, -1);
    int removed = 0;
    for (int row = 0; row < oldCount;) {
        if (staying[row]) {
            positionAfter[row] = row - removed;
            ++row;
            continue;
        }
        int n = 0;
        while (row + n < oldCount && !staying[row + n]) {
            ++n;
        }
        // Earlier removals have shifted this run to the left. Once old rows 1 and 2 are gone, old
        // row 5 is found at 3.
        removeRows(row - removed, n, parent);
        removed += n;
        row += n;
    }
    for (std::size_t k = 0; k < mapping.size();) {
        if (mapping[k] >= 0 && mapping[k] < oldCount) {
            ++k;
            continue;
        }
        std::size_t n = 0;
        while (k + n < mapping.size() && !(mapping[k + n] >= 0 && mapping[k + n] < oldCount)) {
            ++n;
        }
        // Going upwards means all positions below k are already final, so k can serve directly as
        // the insertion row. Neighbouring new rows go in together and cost one signal.
        insertRows(static_cast<int>(k), static_cast<int>(n), parent);
        k += n;
    }
}

// The entry point of a refresh. The root's caption and type come first, then updateChunks works
// down through the whole tree. If something throws, the error is printed, the rows changed so far
// remain, and the signals below still go out.
void ItemModelWorkspace::updateRootTitle() {
    Scene* scene = Scene::instance();
    const auto workspace = scene ? scene->workspace() : nullptr;
    try {
        root_.text = internal::rootCaption(workspace.get());
        root_.type = TypeWorkspace;
        updateChunks(createIndex(0, 0, &root_), workspace);
    } catch (const std::exception& e) {
        internal::printError(e);
    }
    Q_EMIT dataChanged(createIndex(0, 0, &root_), createIndex(0, 0, &root_));
    // Every row may have a new caption; announce them level by level.
    std::vector<Item*> stack{&root_};
    while (!stack.empty()) {
        Item* item = stack.back();
        stack.pop_back();
        // The update methods write captions without signalling, so views learn of them here. A
        // dataChanged range has to lie under one parent, hence one signal for each item with
        // children; an item without children has no range to announce.
        if (!item->children.empty()) {
            const QModelIndex parent = indexOf(item);
            Q_EMIT dataChanged(index(0, 0, parent),
                               index(static_cast<int>(item->children.size()) - 1, 0, parent));
            for (auto& child : item->children) {
                stack.push_back(child.get());
            }
        }
    }
}

void ItemModelWorkspace::updateChunks(const QModelIndex& rootIndex,
                                      const std::shared_ptr<Workspace>& workspace) {
    if (!workspace) {
        return;
    }
    const auto chunks = workspace->chunks();
    const auto active = workspace->activeChunkNoLoad();
    std::vector<const Chunk*> keys;
    for (const auto& c : chunks) {
        keys.push_back(c.get());
    }
    // Chunks are matched by object, not by key, so a chunk of another document that happens to
    // have the same key doesn't inherit a row. The weak pointer has to be alive for a match, which
    // rules out a new chunk at the address of a dead one.
    const auto rows =
        oldRows<const Chunk*>(root_, [](const Item& i) -> std::optional<const Chunk*> {
            const auto c = i.chunk.lock();
            return i.type == TypeChunk && c ? std::optional<const Chunk*>(c.get()) : std::nullopt;
        });
    syncRows(rootIndex, mappingOf(rows, keys));
    for (std::size_t k = 0; k < chunks.size(); ++k) {
        Item& item = *root_.children[k];
        item.type = TypeChunk;
        item.chunk = chunks[k];
        item.key = chunks[k]->key();
        item.active = chunks[k] == active;
        item.text = internal::chunkCaption(*chunks[k]);
        // Comes last, since updateChunkContents returns early unless the item already has its
        // chunk type and object.
        updateChunkContents(index(static_cast<int>(k), 0, rootIndex));
    }
}

void ItemModelWorkspace::updateChunkContents(const QModelIndex& chunkIndex) {
    Item* item = itemFromIndex(chunkIndex);
    if (!item || item->type != TypeChunk) {
        return;
    }
    const auto chunk = item->chunk.lock();
    if (!chunk) {
        return;
    }
    const std::vector<internal::ContentEntry> entries = internal::chunkContents(*chunk);
    std::vector<int> types;
    for (const auto& e : entries) {
        types.push_back(e.type);
    }
    // Contents are matched by type, so a folder keeps its row and its subtree when just its
    // caption changes. This relies on chunkContents listing a type at most once; two entries of
    // one type would claim the same old row.
    const auto rows = oldRows<int>(*item, [](const Item& i) -> std::optional<int> {
        return i.type == TypeNone ? std::nullopt : std::optional<int>(i.type);
    });
    syncRows(chunkIndex, mappingOf(rows, types));
    for (std::size_t k = 0; k < entries.size(); ++k) {
        Item& child = *item->children[k];
        child.type = entries[k].type;
        child.text = entries[k].caption;
        const QModelIndex childIndex = index(static_cast<int>(k), 0, chunkIndex);
        // The folder types have rows of their own below them. Each method called here checks the
        // type just set and finds its chunk by climbing from the child.
        switch (child.type) {
            case TypeCameras:
                updateCameras(childIndex);
                break;
            case TypeMarkers:
                updateMarkers(childIndex);
                break;
            case TypeScalebars:
                updateScalebars(childIndex);
                break;
            case TypeShapes:
                updateShapeGroups(childIndex);
                break;
            default:
                break;
        }
    }
}

// Rows are laid out as all camera groups first, then the cameras that belong to none. With two
// groups and three loose cameras, rows 0 and 1 are groups and rows 2 to 4 are cameras.
void ItemModelWorkspace::updateCameras(const QModelIndex& camerasIndex) {
    Item* item = itemFromIndex(camerasIndex);
    if (!item || item->type != TypeCameras) {
        return;
    }
    const auto chunk = chunkOfItem(item);
    if (!chunk) {
        return;
    }
    const auto groups = chunk->cameraGroups();
    std::map<EntityKey, std::vector<std::shared_ptr<CameraBase>>> grouped;
    for (const auto& g : groups) {
        // Indexing creates an empty list for each group. A group without cameras thus still has a
        // list, and the lookup below finds the chunk's own groups and no others.
        grouped[g->key];
    }
    std::vector<std::shared_ptr<CameraBase>> ungrouped;
    for (const auto& camera : chunk->cameras()) {
        const auto group = camera->group();
        const auto it = group ? grouped.find(group->key) : grouped.end();
        // The key alone isn't enough: the camera's group must be the very object the chunk holds
        // under that key. A camera that refers to any other group is shown among the loose ones,
        // so it doesn't vanish from the tree.
        if (it != grouped.end() && chunk->cameraGroupByKey(group->key) == group) {
            it->second.push_back(camera);
        } else {
            ungrouped.push_back(camera);
        }
    }
    // Groups and cameras are matched in separate maps: equal keys of the two kinds never meet.
    const auto groupRows = oldRows<EntityKey>(*item, [](const Item& i) -> std::optional<EntityKey> {
        return i.type == TypeCameraGroup && !i.cameraGroup.expired()
                   ? std::optional<EntityKey>(static_cast<EntityKey>(i.key))
                   : std::nullopt;
    });
    const auto cameraRows =
        oldRows<EntityKey>(*item, [](const Item& i) -> std::optional<EntityKey> {
            return i.type == TypeCamera && !i.camera.expired()
                       ? std::optional<EntityKey>(static_cast<EntityKey>(i.key))
                       : std::nullopt;
        });
    std::vector<EntityKey> groupKeys, cameraKeys;
    for (const auto& g : groups) {
        groupKeys.push_back(g->key);
    }
    for (const auto& c : ungrouped) {
        cameraKeys.push_back(c->key);
    }
    std::vector<int> mapping = mappingOf(groupRows, groupKeys);
    const std::vector<int> cameraMapping = mappingOf(cameraRows, cameraKeys);
    // The joined mapping has to follow the row layout, groups before cameras, because the two
    // loops below address the rows by that order.
    mapping.insert(mapping.end(), cameraMapping.begin(), cameraMapping.end());
    syncRows(camerasIndex, mapping);
    for (std::size_t k = 0; k < groups.size(); ++k) {
        Item& child = *item->children[k];
        const auto& list = grouped[groups[k]->key];
        std::size_t aligned = 0;
        for (const auto& c : list) {
            // Counted over the same list that fills the group's rows, so the totals in the caption
            // agree with the cameras listed under it.
            aligned += c->hasTransform(0) ? 1 : 0;
        }
        child.type = TypeCameraGroup;
        child.key = static_cast<int>(groups[k]->key);
        child.cameraGroup = groups[k];
        child.text = internal::cameraGroupCaption(*groups[k], list.size(), aligned);
        // The group's type must be set before this call, as updateGroupCameras ignores any other
        // item.
        updateGroupCameras(index(static_cast<int>(k), 0, camerasIndex), list);
    }
    for (std::size_t k = 0; k < ungrouped.size(); ++k) {
        // Loose cameras start after the last group: with two groups, the camera at k = 1 is row 3.
        Item& child = *item->children[groups.size() + k];
        child.type = TypeCamera;
        child.key = static_cast<int>(ungrouped[k]->key);
        child.camera = ungrouped[k];
        child.text = internal::cameraCaption(*ungrouped[k]);
    }
}

// Takes the camera list from updateCameras and doesn't ask the chunk again, so each camera is
// placed once, either here or among the loose ones. Matching by key keeps the rows of cameras that
// stay in the group.
void ItemModelWorkspace::updateGroupCameras(
    const QModelIndex& groupIndex, const std::vector<std::shared_ptr<CameraBase>>& cameras) {
    Item* item = itemFromIndex(groupIndex);
    if (!item || item->type != TypeCameraGroup) {
        return;
    }
    const auto rows = oldRows<EntityKey>(*item, [](const Item& i) -> std::optional<EntityKey> {
        return i.type == TypeCamera && !i.camera.expired()
                   ? std::optional<EntityKey>(static_cast<EntityKey>(i.key))
                   : std::nullopt;
    });
    std::vector<EntityKey> keys;
    for (const auto& c : cameras) {
        keys.push_back(c->key);
    }
    syncRows(groupIndex, mappingOf(rows, keys));
    for (std::size_t k = 0; k < cameras.size(); ++k) {
        Item& child = *item->children[k];
        child.type = TypeCamera;
        child.key = static_cast<int>(cameras[k]->key);
        child.camera = cameras[k];
        child.text = internal::cameraCaption(*cameras[k]);
    }
}

// A wrong index, another item type or a dead chunk all end in a null chunk, and the rows are then
// left alone. Markers are matched by key, but a row whose marker has died offers none, so a new
// marker with that key gets a fresh row.
void ItemModelWorkspace::updateMarkers(const QModelIndex& markersIndex) {
    Item* item = itemFromIndex(markersIndex);
    const auto chunk = item && item->type == TypeMarkers ? chunkOfItem(item) : nullptr;
    if (!chunk) {
        return;
    }
    const auto markers = chunk->markers();
    const auto rows = oldRows<EntityKey>(*item, [](const Item& i) -> std::optional<EntityKey> {
        return i.type == TypeMarker && !i.marker.expired()
                   ? std::optional<EntityKey>(static_cast<EntityKey>(i.key))
                   : std::nullopt;
    });
    std::vector<EntityKey> keys;
    for (const auto& m : markers) {
        keys.push_back(m->key);
    }
    syncRows(markersIndex, mappingOf(rows, keys));
    for (std::size_t k = 0; k < markers.size(); ++k) {
        Item& child = *item->children[k];
        child.type = TypeMarker;
        child.key = static_cast<int>(markers[k]->key);
        child.marker = markers[k];
        child.text = internal::fromUtf8(markers[k]->label());
    }
}

// Works as updateMarkers does, for scale bars: match living rows by key, sync, then refill every
// row in the chunk's order. The refill also covers rows that stayed, since labels may have
// changed.
void ItemModelWorkspace::updateScalebars(const QModelIndex& scalebarsIndex) {
    Item* item = itemFromIndex(scalebarsIndex);
    const auto chunk = item && item->type == TypeScalebars ? chunkOfItem(item) : nullptr;
    if (!chunk) {
        return;
    }
    const auto scalebars = chunk->scalebars();
    const auto rows = oldRows<EntityKey>(*item, [](const Item& i) -> std::optional<EntityKey> {
        return i.type == TypeScalebar && !i.scalebar.expired()
                   ? std::optional<EntityKey>(static_cast<EntityKey>(i.key))
                   : std::nullopt;
    });
    std::vector<EntityKey> keys;
    for (const auto& s : scalebars) {
        keys.push_back(s->key);
    }
    syncRows(scalebarsIndex, mappingOf(rows, keys));
    for (std::size_t k = 0; k < scalebars.size(); ++k) {
        Item& child = *item->children[k];
        child.type = TypeScalebar;
        child.key = static_cast<int>(scalebars[k]->key);
        child.scalebar = scalebars[k];
        child.text = internal::fromUtf8(scalebars[k]->label());
    }
}

// Shape groups belong to the chunk's current frame, not to the chunk itself, so either the frame
// or its shapes may be absent. In that case the method returns without touching the rows.
void ItemModelWorkspace::updateShapeGroups(const QModelIndex& shapesIndex) {
    Item* item = itemFromIndex(shapesIndex);
    const auto chunk = item && item->type == TypeShapes ? chunkOfItem(item) : nullptr;
    const auto frame = chunk ? chunk->currentFrame() : nullptr;
    const auto shapes = frame ? frame->shapes() : nullptr;
    if (!shapes) {
        return;
    }
    const auto groups = shapes->groups();
    const auto rows = oldRows<int>(*item, [](const Item& i) -> std::optional<int> {
        return i.type == TypeShapeGroup && !i.shapeGroup.expired() ? std::optional<int>(i.key)
                                                                   : std::nullopt;
    });
    std::vector<int> keys;
    for (const auto& g : groups) {
        keys.push_back(g->id);
    }
    syncRows(shapesIndex, mappingOf(rows, keys));
    const auto counts = shapes->countsByGroup();
    for (std::size_t k = 0; k < groups.size(); ++k) {
        Item& child = *item->children[k];
        // A group missing from the counts has a default Counts put into its caption; looking it up
        // with find avoids assuming an entry for each group.
        const auto it = counts.find(groups[k]->id);
        child.type = TypeShapeGroup;
        child.key = groups[k]->id;
        child.shapeGroup = groups[k];
        child.text = internal::shapeGroupCaption(
            *groups[k], it == counts.end() ? Shapes::Counts{} : it->second);
    }
}

// Turns the selected flags of the document objects into a selection for a view. The walk starts
// with the children of the root, so the workspace row is never part of the result.
QItemSelection ItemModelWorkspace::documentSelection() const {
    QItemSelection selection;
    appendSelection(&root_, selection);
    return selection;
}

void ItemModelWorkspace::appendSelection(const Item* item, QItemSelection& selection) const {
    std::vector<bool> selected;
    for (const auto& child : item->children) {
        bool s = false;
        switch (child->type) {
            case TypeChunk:
                if (const auto o = child->chunk.lock()) {
                    s = o->selected();
                }
                break;
            case TypeCameraGroup:
                if (const auto o = child->cameraGroup.lock()) {
                    s = o->selected();
                }
                break;
            case TypeCamera:
                if (const auto o = child->camera.lock()) {
                    s = o->selected();
                }
                break;
            case TypeMarker:
                if (const auto o = child->marker.lock()) {
                    s = o->selected();
                }
                break;
            case TypeScalebar:
                if (const auto o = child->scalebar.lock()) {
                    s = o->selected();
                }
                break;
            case TypeShapeGroup:
                if (const auto o = child->shapeGroup.lock()) {
                    s = o->selected;
                }
                break;
            default:
                break;
        }
        selected.push_back(s);
        // Descends whether or not the child itself is selected, as a selected camera may sit
        // inside an unselected group.
        if (!child->children.empty()) {
            appendSelection(child.get(), selection);
        }
    }
    const QModelIndex parent = indexOf(const_cast<Item*>(item));
    // Neighbouring selected rows are joined into one range, which keeps the selection small for
    // long camera lists. Flags {0, 1, 1, 0, 1} give the ranges 1 to 2 and 4 to 4. Ranges are made
    // per parent because a selection range can't span two.
    for (std::size_t a = 0; a < selected.size();) {
        if (!selected[a]) {
            ++a;
            continue;
        }
        std::size_t b = a;
        while (b + 1 < selected.size() && selected[b + 1]) {
            ++b;
        }
        selection.select(index(static_cast<int>(a), 0, parent),
                         index(static_cast<int>(b), 0, parent));
        a = b + 1;
    }
}

// --- Drag and drop ---

QStringList ItemModelWorkspace::mimeTypes() const {
    // Order matters: Qt's base mimeData encodes the items in the first format listed. That format
    // is also what lets Qt's default check accept a drag of this tree, and the second one admits
    // files.
    return {QStringLiteral("application/x-qabstractitemmodeldatalist"),
            QStringLiteral("text/uri-list")};
}

QMimeData* ItemModelWorkspace::mimeData(const QModelIndexList& indexes) const {
    QMimeData* data = QAbstractItemModel::mimeData(indexes);
    // The base method gives null when there is nothing to encode, for example for an empty index
    // list.
    if (!data) {
        return nullptr;
    }
    Scene* scene = Scene::instance();
    const auto workspace = scene ? scene->workspace() : nullptr;
    DraggedItems dragged;
    dragged.process = QCoreApplication::applicationPid();
    dragged.model = reinterpret_cast<quintptr>(this);
    dragged.workspace = reinterpret_cast<quintptr>(workspace.get());
    for (const QModelIndex& index : indexes) {
        const Item* item = itemFromIndex(index);
        if (!item || index.column() != 0) {
            continue;
        }
        const auto chunk = chunkOfItem(item);
        // Other items are passed over without an error, so a mixed selection still drags its
        // chunks, cameras and groups. An item whose chunk has died is left out too, since there is
        // no chunk key to store.
        if ((item->type == TypeChunk || item->type == TypeCamera ||
             item->type == TypeCameraGroup) &&
            chunk) {
            dragged.items.push_back({item->type, chunk->key(), static_cast<quint32>(item->key)});
        }
    }
    data->setData(QString::fromLatin1(kItemsMimeType), encode(dragged));
    return data;
}

// Translates a row into the chunk or camera group a drop is aimed at. A group is returned without
// its chunk, which dropItems then asks the group for; an entity inside a chunk stands for that
// chunk. The workspace row, folders and shape groups name no target here.
ItemModelWorkspace::DropTarget ItemModelWorkspace::dropTarget(const Item* target) {
    if (target == nullptr) {
        return {};
    }
    // An entity's chunk is the chunk of its item, as long as the entity lives.
    const auto ofLiving = [target](bool alive) {
        return DropTarget{alive ? chunkOfItem(target) : nullptr, nullptr};
    };
    switch (target->type) {
        case TypeChunk:
            return {target->chunk.lock(), nullptr};
        case TypeCameraGroup:
            return {nullptr, target->cameraGroup.lock()};
        case TypeCamera:
            return ofLiving(!target->camera.expired());
        case TypeMarker:
            return ofLiving(!target->marker.expired());
        case TypeScalebar:
            return ofLiving(!target->scalebar.expired());
        case TypeModel:
        case TypePointCloud:
        case TypeDepthMaps:
        case TypeDenseCloud:
        case TypeTiledModel:
        case TypeElevation:
        case TypeOrthomosaic:
        case TypeContours:
            return ofLiving(true);
        default:
            return {};
    }
}

// The row and column of the drop are ignored, so a drop between two rows counts as one on their
// parent. Files are tried before items of this tree.
bool ItemModelWorkspace::dropMimeData(const QMimeData* data, Qt::DropAction, int, int,
                                      const QModelIndex& parent) {
    if (!data) {
        return false;
    }
    Item* target = itemFromIndex(parent);
    if (target && (target->type == TypeCameras || target->type == TypeMarkers ||
                   target->type == TypeShapes)) {
        // These folders stand for the chunk that contains them; dropTarget by itself would give
        // nothing for them.
        target = target->parent;
    }
    try {
        if (data->hasUrls()) {
            auto& handler = fileDropHandler();
            if (!handler) {
                return false;
            }
            const std::shared_ptr<Chunk> chunk = dropTarget(target).chunk;
            // The chunk is null when the target names none, as on the workspace row or the empty
            // area, so a handler has to accept that.
            handler(chunk, *data);
            return true;
        }
        if (data->hasFormat(QString::fromLatin1(kItemsMimeType))) {
            return dropItems(*data, target);
        }
    } catch (const std::exception& e) {
        internal::printError(e);
        return false;
    }
    // Item-model data from another view or application names no items of this document.
    return false;
}

bool ItemModelWorkspace::dropItems(const QMimeData& data, Item* target) {
    Scene* scene = Scene::instance();
    const auto workspace = scene ? scene->workspace() : nullptr;
    DraggedItems dragged;
    // decode has to come before the comparisons, which read what it filled in. The document is
    // compared as well as the model, because another one may have been installed since the drag
    // began and the same keys would then name different objects.
    if (!workspace || !decode(data.data(QString::fromLatin1(kItemsMimeType)), dragged) ||
        dragged.process != QCoreApplication::applicationPid() ||
        dragged.model != reinterpret_cast<quintptr>(this) ||
        dragged.workspace != reinterpret_cast<quintptr>(workspace.get())) {
        return false;  // not a drag of this tree over this document
    }
    ChunkKeySet chunks;
    std::map<std::int32_t, std::pair<KeySet, KeySet>> cameras;  // chunk key: cameras, groups
    for (const auto& e : dragged.items) {
        if (e.type == TypeChunk) {
            chunks.insert(e.chunk);
        } else if (e.type == TypeCamera) {
            cameras[e.chunk].first.insert(e.key);
        } else if (e.type == TypeCameraGroup) {
            cameras[e.chunk].second.insert(e.key);
        }
    }
    auto [targetChunk, targetGroup] = dropTarget(target);
    const int targetType = target ? target->type : -1;
    // Chunks take precedence: if the drag holds any, they are moved and its cameras and groups are
    // ignored.
    if (!chunks.empty()) {
        // A drop on the workspace row passes the first chunk as target, while a drop on the empty
        // area leaves it null.
        if (targetType == TypeWorkspace && workspace->chunkCount() > 0) {
            targetChunk = workspace->chunkAt(0);
        }
        workspace->moveChunks(chunks, targetChunk);
        return true;
    }
    // dropTarget gave just the group, and the loop below needs its chunk to tell a move within one
    // chunk from a move between two.
    if (targetGroup) {
        targetChunk = targetGroup->chunk();
    }
    if (!targetChunk) {
        return true;  // nowhere to move the cameras to
    }
    for (const auto& [chunkKey, keys] : cameras) {
        // A chunk removed since the drag began is skipped, and the cameras of the others are still
        // moved.
        const auto source = workspace->chunkByKey(chunkKey);
        if (!source) {
            continue;
        }
        // Only the dragged cameras that still exist, not whatever happens to be selected.
        KeySet cameraKeys, groupKeys;
        for (EntityKey k : keys.first) {
            if (source->cameraByKey(k)) {
                cameraKeys.insert(k);
            }
        }
        for (EntityKey k : keys.second) {
            if (source->cameraGroupByKey(k)) {
                groupKeys.insert(k);
            }
        }
        // Within one chunk nothing is copied; the cameras just change group. Dropped on the chunk
        // itself, the target group is null and they are given none. Dragged groups stay as they
        // are.
        if (source == targetChunk) {
            for (const auto& camera : source->camerasByKeys(cameraKeys)) {
                camera->setGroup(targetGroup);
            }
            continue;
        }
        // Each copy has to come before the matching removal, while the source still holds the
        // objects. Dragged groups arrive as groups of the target chunk, whereas single cameras
        // join the target group, if there is one.
        source->copyCamerasWithGroupsTo(groupKeys, targetChunk);
        source->removeCameraGroups(groupKeys);
        source->copyCamerasTo(cameraKeys, targetChunk, targetGroup);
        source->removeCameras(cameraKeys, ProgressCallback());
    }
    return true;
}

}  // namespace orb
