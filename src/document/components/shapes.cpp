/*
 * Keeps shapes and groups each in a list that carries the order and a map that finds them by id,
 * and changes list and map under one lock. Edits that notify first resolve any default or active
 * group they need, then change the content in a short locked scope, and set the modified flag and
 * notify once the lock is released. Resolving comes first because defaultGroup and activeGroup
 * take the same non-recursive mutex. Shapes refer to groups, and groups to their owner, by weak
 * pointers, so the group list is what keeps a group alive.
 */
#include "document/components/shapes.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/photos/meta_data.h"
#include "foundation/exceptions.h"

namespace orb {

namespace {

// Built on first use, so a component constructed during the static initialisation of another
// source file still finds a constructed mutex.
std::mutex& shapesMutex() {
    static std::mutex mutex;
    return mutex;
}

std::mutex& groupMutex() {
    static std::mutex mutex;
    return mutex;
}

const char* const kDefaultGroupLabel = "No Layer";

CoordinateSystem localSystem() {
    CoordinateSystem crs;
    (void)crs.init("LOCAL");  // the built-in local system always reads
    return crs;
}

}  // namespace

// --- Shape ---

std::vector<vector2<double>> Shape::vertices() const {
    std::vector<vector2<double>> result;
    result.reserve(vertexList.size());
    for (const auto& v : vertexList) {
        result.push_back({v.x, v.y});
    }
    return result;
}

void Shape::setVertices(const std::vector<vector3<double>>& points) {
    vertexList = points;
}

void Shape::setVertices(const std::vector<vector2<double>>& points) {
    vertexList.clear();
    vertexList.reserve(points.size());
    for (const auto& p : points) {
        vertexList.push_back({p.x, p.y, 0.0});
    }
    has_z = false;
}

// --- ShapeGroup ---

ShapeGroup::ShapeGroup(const std::weak_ptr<Shapes>& owner, std::int32_t id)
    : id(id), label_(std::make_shared<const std::string>()), owner_(owner) {}

std::string ShapeGroup::label() const {
    std::lock_guard<std::mutex> lock(groupMutex());
    return *label_;
}

std::shared_ptr<const std::string> ShapeGroup::sharedLabel() const {
    std::lock_guard<std::mutex> lock(groupMutex());
    return label_;
}

void ShapeGroup::setLabel(std::string label) {
    setLabel(std::make_shared<const std::string>(std::move(label)));
}

void ShapeGroup::setLabel(std::shared_ptr<const std::string> label) {
    if (!label) {
        label = std::make_shared<const std::string>();
    }
    {
        std::lock_guard<std::mutex> lock(groupMutex());
        label_.swap(label);
    }
    // The label replaced is freed here, outside the lock.
    label.reset();
    notifyModified();
}

bool ShapeGroup::hasLabel(const std::string& text) const {
    std::lock_guard<std::mutex> lock(groupMutex());
    return *label_ == text;
}

void ShapeGroup::setEnabled(bool enabled) {
    enabled_ = enabled;
    notifyModified();
}

void ShapeGroup::notifyModified() {
    if (!blocked_.load()) {
        modifiedSignal().emit(this);
    }
}

// Asking can change the owner: activeGroup makes the default group when it is missing and stores
// it as active when no live group is. It also locks the shapes mutex, so this must not be called
// with that mutex held.
bool ShapeGroup::isActive() const {
    auto shapes = owner_.lock();
    return shapes && shapes->activeGroup().get() == this;
}

bool ShapeGroup::isDefault() const {
    auto shapes = owner_.lock();
    return shapes && shapes->defaultGroup().get() == this;
}

std::shared_ptr<Chunk> ShapeGroup::chunk() const {
    auto shapes = owner_.lock();
    return shapes ? shapes->chunk() : nullptr;
}

sigslot::signal1<ShapeGroup*>& ShapeGroup::modifiedSignal() {
    static sigslot::signal1<ShapeGroup*> signal;
    return signal;
}

// --- Shapes ---

Shapes::Shapes() : crs_(localSystem()), meta_(std::make_shared<MetaData>()) {}

Shapes::Shapes(const std::string& path)
    : crs_(localSystem()), meta_(std::make_shared<MetaData>()), path_(path) {
    // The member initialisers describe a new component, loaded and modified; one bound to an
    // archive has to turn both flags off.
    loaded_ = false;
    modified_ = false;
}

Shapes::~Shapes() = default;

std::string Shapes::archivePath() const {
    std::lock_guard<std::mutex> lock(shapesMutex());
    return path_;
}

void Shapes::clearContent() {
    std::lock_guard<std::mutex> lock(shapesMutex());
    shapes_.clear();
    shapeIndex_.clear();
    groups_.clear();
    groupIndex_.clear();
    defaultGroup_.reset();
    activeGroup_.reset();
    nextShapeId_ = 0;
    // Group ids restart at 1 because 0 belongs to the default group, which defaultGroup makes
    // again on demand.
    nextGroupId_ = 1;
}

void Shapes::bindPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(shapesMutex());
    path_ = path;
}

std::shared_ptr<Chunk> Shapes::chunk() const {
    std::shared_ptr<Frame> owner = frame();
    if (!owner || !owner->frameBase()) {
        return nullptr;
    }
    return owner->frameBase()->chunk();
}

// A change made while blocked is not queued: lifting the block emits nothing, so whoever set it
// must notify afterwards if listeners are to hear of it.
void Shapes::notifyModified() {
    if (!blocked_.load()) {
        modifiedSignal().emit(this);
    }
}

sigslot::signal1<Shapes*>& Shapes::modifiedSignal() {
    static sigslot::signal1<Shapes*> signal;
    return signal;
}

// The list is copied but the shapes are shared: a caller can iterate while shapes are added or
// removed, yet a field changed through the result changes the stored shape.
std::vector<std::shared_ptr<Shape>> Shapes::shapes() const {
    std::lock_guard<std::mutex> lock(shapesMutex());
    return shapes_;
}

std::vector<std::shared_ptr<ShapeGroup>> Shapes::groups() const {
    std::lock_guard<std::mutex> lock(shapesMutex());
    return groups_;
}

std::shared_ptr<Shape> Shapes::shape(std::int32_t id) const {
    std::lock_guard<std::mutex> lock(shapesMutex());
    auto it = shapeIndex_.find(id);
    return it == shapeIndex_.end() ? nullptr : it->second;
}

std::shared_ptr<ShapeGroup> Shapes::group(std::int32_t id) const {
    std::lock_guard<std::mutex> lock(shapesMutex());
    auto it = groupIndex_.find(id);
    return it == groupIndex_.end() ? nullptr : it->second;
}

std::shared_ptr<ShapeGroup> Shapes::findGroup(const std::string& label) const {
    std::lock_guard<std::mutex> lock(shapesMutex());
    for (const auto& g : groups_) {
        if (g->hasLabel(label)) {  // group mutex after the shapes mutex
            return g;
        }
    }
    return nullptr;
}

std::vector<std::shared_ptr<Shape>> Shapes::shapesById(const std::set<std::int32_t>& ids) const {
    std::lock_guard<std::mutex> lock(shapesMutex());
    std::vector<std::shared_ptr<Shape>> result;
    for (std::int32_t id : ids) {
        auto it = shapeIndex_.find(id);
        if (it != shapeIndex_.end()) {
            result.push_back(it->second);
        }
    }
    return result;
}

std::vector<std::shared_ptr<ShapeGroup>> Shapes::groupsById(
    const std::set<std::int32_t>& ids) const {
    std::lock_guard<std::mutex> lock(shapesMutex());
    std::vector<std::shared_ptr<ShapeGroup>> result;
    for (std::int32_t id : ids) {
        auto it = groupIndex_.find(id);
        if (it != groupIndex_.end()) {
            result.push_back(it->second);
        }
    }
    return result;
}

std::set<std::int32_t> Shapes::selectedShapeIds() const {
    std::lock_guard<std::mutex> lock(shapesMutex());
    std::set<std::int32_t> ids;
    for (const auto& s : shapes_) {
        if (s->selected) {
            ids.insert(s->id);
        }
    }
    return ids;
}

std::set<std::int32_t> Shapes::selectedGroupIds() const {
    std::lock_guard<std::mutex> lock(shapesMutex());
    std::set<std::int32_t> ids;
    for (const auto& g : groups_) {
        if (g->selected) {
            ids.insert(g->id);
        }
    }
    return ids;
}

std::map<std::int32_t, Shapes::Counts> Shapes::countsByGroup() const {
    std::lock_guard<std::mutex> lock(shapesMutex());
    std::map<std::int32_t, Counts> result;
    for (const auto& s : shapes_) {
        auto g = s->group.lock();
        if (!g) {
            continue;
        }
        // The zeros only seed the row at a group's first shape, since try_emplace leaves an
        // existing row alone. A group without shapes gets no row at all.
        Counts& counts = result.try_emplace(g->id, Counts{0, 0, 0}).first->second;
        // The type doubles as the index into the three counts, hence the range check before the
        // subscript. Two points and one polygon give {2, 0, 1}.
        if (s->type >= Shape::Point && s->type <= Shape::Polygon) {
            ++counts[static_cast<std::size_t>(s->type)];
        }
    }
    return result;
}

// Sums the rows of countsByGroup, so shapes whose group is gone are left out and the total can be
// smaller than the length of the shape list.
Shapes::Counts Shapes::counts() const {
    Counts total{0, 0, 0};
    for (const auto& [id, counts] : countsByGroup()) {
        for (std::size_t i = 0; i < 3; ++i) {
            total[i] += counts[i];
        }
    }
    return total;
}

Shapes::Bounds Shapes::bounds() const {
    const double big = std::numeric_limits<double>::max();
    // The box starts inside out, so the first vertex sets all four sides. Vertices (2, 5) and (-1,
    // 7) give {-1, 5, 2, 7}; a min above the max tells a caller that there were no vertices.
    Bounds box{big, big, -big, -big};
    std::lock_guard<std::mutex> lock(shapesMutex());
    for (const auto& s : shapes_) {
        for (const auto& v : s->vertexList) {
            box[0] = std::min(box[0], v.x);
            box[1] = std::min(box[1], v.y);
            box[2] = std::max(box[2], v.x);
            box[3] = std::max(box[3], v.y);
        }
    }
    return box;
}

// Lifts the counter to id + 1 and never lowers it: from 4, id 7 gives 8, while id 2 leaves 4.
void Shapes::raise(std::atomic<std::int32_t>& counter, std::int32_t id) {
    // Ids near the top of the range keep the counter at the maximum rather than wrapping.
    const std::int32_t next = id == std::numeric_limits<std::int32_t>::max() ? id : id + 1;
    std::int32_t current = counter.load();
    // A failed exchange reloads current, so the loop also ends when another thread has already
    // raised the counter far enough.
    while (current < next && !counter.compare_exchange_weak(current, next)) {
    }
}

std::shared_ptr<ShapeGroup> Shapes::addGroupWithId(std::int32_t id) {
    raise(nextGroupId_, id);
    {
        std::lock_guard<std::mutex> lock(shapesMutex());
        auto it = groupIndex_.find(id);
        if (it != groupIndex_.end()) {
            return it->second;
        }
    }
    // Built with the lock released, so the id may have been taken since the lookup above. The
    // emplace below checks again, and the group made here is dropped if it lost.
    auto group = std::make_shared<ShapeGroup>(std::weak_ptr<Shapes>(shared_from_this()), id);
    std::lock_guard<std::mutex> lock(shapesMutex());
    auto [it, inserted] = groupIndex_.emplace(id, group);
    if (!inserted) {
        return it->second;  // another thread made it meanwhile
    }
    groups_.push_back(group);
    // Recorded before defaultGroup sets the label: a group listener called from setLabel that asks
    // isDefault then finds the group in place instead of starting to make it again.
    if (id == 0) {
        defaultGroup_ = group;
    }
    return group;
}

std::shared_ptr<ShapeGroup> Shapes::addGroup() {
    // The counter is read here and raised inside addGroupWithId; the two steps agree because edits
    // run on one thread.
    auto group = addGroupWithId(nextGroupId_.load());
    modified_ = true;
    notifyModified();
    return group;
}

// The caller holds the shapes mutex. Groups not named in ids leave both list and index, and a
// repeated id keeps its first place: with groups 0, 1, 2, the ids 2, 0, 2, 9 leave 2, 0 and drop
// 1. A caller that only wants a new order must therefore pass every present id.
void Shapes::reorderGroupsLocked(const std::vector<std::int32_t>& ids) {
    std::vector<std::shared_ptr<ShapeGroup>> list;
    std::map<std::int32_t, std::shared_ptr<ShapeGroup>> index;
    for (std::int32_t id : ids) {
        auto it = groupIndex_.find(id);
        if (it != groupIndex_.end() && index.emplace(id, it->second).second) {
            list.push_back(it->second);
        }
    }
    groups_ = std::move(list);
    groupIndex_ = std::move(index);
}

void Shapes::reorderGroups(const std::vector<std::int32_t>& ids) {
    std::lock_guard<std::mutex> lock(shapesMutex());
    reorderGroupsLocked(ids);
}

std::shared_ptr<ShapeGroup> Shapes::defaultGroup() {
    {
        std::lock_guard<std::mutex> lock(shapesMutex());
        if (auto group = defaultGroup_.lock()) {
            return group;
        }
    }
    // The lock is released for these two calls, since addGroupWithId takes it itself and setLabel
    // calls listeners.
    auto group = addGroupWithId(0);
    group->setLabel(kDefaultGroupLabel);
    std::lock_guard<std::mutex> lock(shapesMutex());
    defaultGroup_ = group;
    // Every present id is collected so that the reorder drops no group, and 0 is then moved to the
    // front: 3, 5, 0 becomes 0, 3, 5.
    std::vector<std::int32_t> ids;
    for (const auto& g : groups_) {
        ids.push_back(g->id);
    }
    auto zero = std::find(ids.begin(), ids.end(), 0);
    if (zero != ids.end()) {
        ids.erase(zero);
    }
    ids.insert(ids.begin(), 0);
    reorderGroupsLocked(ids);
    return group;
}

std::shared_ptr<ShapeGroup> Shapes::activeGroup() {
    auto fallback = defaultGroup();
    std::lock_guard<std::mutex> lock(shapesMutex());
    auto active = activeGroup_.lock();
    if (!active) {
        // The fallback is stored as well as returned, so later calls and the comparison in
        // setActiveGroup see the same active group.
        activeGroup_ = fallback;
        active = fallback;
    }
    return active;
}

void Shapes::setActiveGroup(const std::shared_ptr<ShapeGroup>& group) {
    auto fallback = defaultGroup();
    {
        std::lock_guard<std::mutex> lock(shapesMutex());
        // Null matches too when no live active group is stored. The call then ends without a
        // change, and activeGroup supplies the default group when asked.
        if (activeGroup_.lock() == group) {
            return;
        }
        activeGroup_ = group ? group : fallback;
    }
    modified_ = true;
    notifyModified();
}

std::shared_ptr<Shape> Shapes::addShapeWithId(std::int32_t id) {
    raise(nextShapeId_, id);
    auto shape = std::make_shared<Shape>(id);
    shape->group = activeGroup();
    {
        std::lock_guard<std::mutex> lock(shapesMutex());
        shapes_.push_back(shape);
        shapeIndex_[id] = shape;
    }
    modified_ = true;
    notifyModified();
    return shape;
}

std::shared_ptr<Shape> Shapes::addShape() {
    // The counter already holds the next id, and addShapeWithId raises it: in an empty new
    // component the first shape gets id 0 and the counter moves to 1.
    return addShapeWithId(nextShapeId_.load());
}

void Shapes::removeShapes(const std::set<std::int32_t>& ids) {
    {
        std::lock_guard<std::mutex> lock(shapesMutex());
        // Every list entry with a listed id goes, including several with the same id, which
        // addShapeWithId can leave behind. The list and the index so agree again for these ids.
        shapes_.erase(std::remove_if(shapes_.begin(), shapes_.end(),
                                     [&](const auto& s) { return ids.count(s->id) != 0; }),
                      shapes_.end());
        for (std::int32_t id : ids) {
            shapeIndex_.erase(id);
        }
    }
    modified_ = true;
    notifyModified();
}

void Shapes::removeGroups(const std::set<std::int32_t>& ids, bool removeShapes) {
    auto fallback = defaultGroup();
    auto active = activeGroup();
    std::set<std::int32_t> doomed;
    {
        std::lock_guard<std::mutex> lock(shapesMutex());
        for (const auto& s : shapes_) {
            auto g = s->group.lock();
            if (g && ids.count(g->id) != 0) {
                // Shapes about to be removed are moved as well, so one that a caller still holds
                // refers to a group that stays in the list.
                s->group = fallback;
                if (removeShapes) {
                    doomed.insert(s->id);
                }
            }
        }
        // Set explicitly because a caller may keep the removed group alive, and the weak reference
        // would then still lead to it.
        if (ids.count(active->id) != 0) {
            activeGroup_ = fallback;
        }
        for (std::int32_t id : ids) {
            // The default group stays even when its id is listed, but with removeShapes its shapes
            // were collected above and are still removed.
            if (id == fallback->id) {
                continue;
            }
            groups_.erase(std::remove_if(groups_.begin(), groups_.end(),
                                         [&](const auto& g) { return g->id == id; }),
                          groups_.end());
            groupIndex_.erase(id);
        }
    }
    if (removeShapes) {
        // removeShapes locks the mutex and notifies by itself, so it runs after the locked scope
        // and with notifications blocked; listeners then hear once, from the end of this method.
        // Putting back the previous flag, rather than false, keeps a block set by the caller in
        // force.
        const bool blocked = blockNotifications(true);
        this->removeShapes(doomed);
        blockNotifications(blocked);
    }
    modified_ = true;
    notifyModified();
}

}  // namespace orb
