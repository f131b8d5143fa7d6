/*
 * Guards a cloud's tracks, points and projections holders with one mutex, hands them out, loading
 * them from the archive on demand, and replaces them. Getters copy a shared pointer under the lock
 * and read from disk only after releasing it; single-holder setters swap the pointer under the
 * lock, then set modified_ and notify outside it. The templates in the unnamed namespace hold the
 * sorting, checking, marking and compacting code shared by points and projections, and the static
 * members are their typed entry points. The cached valid and selected counts are separate state
 * that setPoints() leaves as it is, so they are refreshed by calls of their own.
 */
#include "document/components/point_cloud.h"

#include <algorithm>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/photos/meta_data.h"
#include "foundation/exceptions.h"
#include "foundation/input_files.h"

namespace orb {

sigslot::signal1<PointCloud*> pointCloudModifiedSignal;
sigslot::signal1<PointCloud*> pointCloudSelectionSignal;

namespace {

// Starting at 1 keeps e[i - 1] in range and makes empty and one-element lists count as sorted.
// Equal neighbours pass here, while checkTracks() refuses them.
template <class H>
bool sortedByTrack(const H& holder) {
    const auto& e = holder.elements;
    for (std::size_t i = 1; i < e.size(); ++i) {
        if (e[i - 1].track_id > e[i].track_id) {
            return false;
        }
    }
    return true;
}

template <class H>
void sortHolderByTrack(H& holder) {
    std::sort(holder.elements.begin(), holder.elements.end(),
              [](const auto& a, const auto& b) { return a.track_id < b.track_id; });
}

// Passing means that each element names a different existing track. With n = 5, ids 0, 2, 4 pass;
// 0, 2, 2 fail on the repeat and 0, 2, 5 on the range. n is 64-bit, so a count of 2^32 can still
// be compared with the 32-bit ids.
template <class H>
bool checkTracks(const H& holder, std::uint64_t n) {
    const auto& e = holder.elements;
    for (std::size_t i = 0; i < e.size(); ++i) {
        if (e[i].track_id >= n || (i > 0 && e[i].track_id <= e[i - 1].track_id)) {
            return false;
        }
    }
    return true;
}

// The step after marking: remove_if moves the kept elements forward in a single pass and erase
// cuts off the tail, so the cost stays linear however many are dropped. A list whose kept elements
// were in track order is sorted again afterwards.
template <class H>
void compact(H& holder) {
    auto& e = holder.elements;
    e.erase(
        std::remove_if(e.begin(), e.end(), [](const auto& x) { return x.track_id == kNoTrack; }),
        e.end());
}

// Walks runs of equal ids, which works only when equal ids are adjacent, hence the sort first. For
// ids 1, 1, 1, 4, 9 and n = 5, the three 1s are marked and multiple grows by 3, 4 is kept, and 9
// is marked and invalid grows by 1. The counters are added to, not reset, so one pair can total
// several holders. The marks can leave the list out of order until compact() removes them.
template <class H>
void markBad(H& holder, std::uint64_t n, std::uint64_t& invalid, std::uint64_t& multiple) {
    if (!sortedByTrack(holder)) {
        sortHolderByTrack(holder);
    }
    auto& e = holder.elements;
    std::size_t i = 0;
    while (i < e.size()) {
        const std::uint32_t id = e[i].track_id;
        // Tested before the range, because kNoTrack is the largest 32-bit id and would otherwise
        // be counted as invalid although it was already marked.
        if (id == kNoTrack) {
            ++i;
            continue;
        }
        if (id >= n) {
            e[i].track_id = kNoTrack;
            ++invalid;
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < e.size() && e[end].track_id == id) {
            ++end;
        }
        if (end - i > 1) {
            for (std::size_t j = i; j < end; ++j) {
                e[j].track_id = kNoTrack;
            }
            multiple += end - i;
        }
        i = end;
    }
}

// The copy starts as a default holder, so it carries no entry size or offset of the source's
// archive entry. The source has to be loaded first: from an unloaded one only the recorded count
// would come across, with no elements.
template <class H>
std::shared_ptr<H> copyHolder(const H& source) {
    auto copy = std::make_shared<H>();
    copy->elements = source.elements;
    copy->count = source.elementCount();
    return copy;
}

}  // namespace

// --- Holders ---

std::uint64_t PointCloud::Points::validCount(const Points& points) {
    std::uint64_t n = 0;
    for (const Point& p : points.elements) {
        n += p.valid() ? 1 : 0;
    }
    return n;
}

// Both flags are needed: a point with flags 3 counts, one with flags 2 is selected but not valid
// and does not.
std::uint64_t PointCloud::Points::selectedCount(const Points& points) {
    std::uint64_t n = 0;
    for (const Point& p : points.elements) {
        n += (p.valid() && p.selected()) ? 1 : 0;
    }
    return n;
}

bool PointCloud::Points::isSortedByTrack(const Points& points) {
    return sortedByTrack(points);
}

void PointCloud::Points::sortByTrack(Points& points) {
    sortHolderByTrack(points);
}

bool PointCloud::Projections::isSortedByTrack(const Projections& projections) {
    return sortedByTrack(projections);
}

void PointCloud::Projections::sortByTrack(Projections& projections) {
    sortHolderByTrack(projections);
}

bool PointCloud::checkPointTracks(const Points& points, std::uint64_t n) {
    return checkTracks(points, n);
}

bool PointCloud::checkProjectionTracks(const Projections& projections, std::uint64_t n) {
    return checkTracks(projections, n);
}

void PointCloud::compactPoints(Points& points) {
    compact(points);
}

void PointCloud::compactProjections(Projections& projections) {
    compact(projections);
}

void PointCloud::markBadProjectionTracks(Projections& projections, std::uint64_t n,
                                         std::uint64_t& invalid, std::uint64_t& multiple) {
    markBad(projections, n, invalid, multiple);
}

void PointCloud::markBadPointTracks(Points& points, std::uint64_t n, std::uint64_t& invalid,
                                    std::uint64_t& multiple) {
    markBad(points, n, invalid, multiple);
}

std::shared_ptr<PointCloud::Points> PointCloud::copyPoints(const Points& points) {
    return copyHolder(points);
}

std::shared_ptr<PointCloud::Projections> PointCloud::copyProjections(
    const Projections& projections) {
    return copyHolder(projections);
}

std::shared_ptr<PointCloud::Tracks> PointCloud::copyTracks(const Tracks& tracks) {
    return copyHolder(tracks);
}

// A two-way merge, so both inputs must already be sorted by track id and the holder must be
// loaded. Counts (2, 1), (5, 3) merged with projections of tracks 2 and 7 become (2, 2), (5, 3),
// (7, 1). An id seen for the first time starts at one observation.
void PointCloud::addProjectionCounts(std::vector<std::pair<std::uint32_t, std::int32_t>>& counts,
                                     const Projections& projections) {
    std::vector<std::pair<std::uint32_t, std::int32_t>> merged;
    merged.reserve(counts.size() + projections.elements.size());
    std::size_t a = 0;
    const auto& p = projections.elements;
    std::size_t b = 0;
    while (a < counts.size() || b < p.size()) {
        // The end tests come first in both conditions, so neither list is read past its last
        // element once it runs out.
        if (b == p.size() || (a < counts.size() && counts[a].first < p[b].track_id)) {
            merged.push_back(counts[a++]);
        } else if (a == counts.size() || p[b].track_id < counts[a].first) {
            merged.emplace_back(p[b++].track_id, 1);
        } else {
            merged.emplace_back(counts[a].first, counts[a].second + 1);
            ++a;
            const std::uint32_t id = p[b++].track_id;
            // Repeats of the id already merged stand as entries of their own.
            while (b < p.size() && p[b].track_id == id) {
                merged.emplace_back(id, 1);
                ++b;
            }
        }
    }
    counts.swap(merged);
}

// --- The point cloud ---

Mutex& PointCloud::mutex() {
    // Constructed on the first call, which the language makes thread-safe, so a cloud built during
    // static initialisation elsewhere finds the mutex ready.
    static Mutex m;
    return m;
}

PointCloud::PointCloud()
    : meta_(std::make_shared<MetaData>()), tracks_(std::make_shared<Tracks>()) {}

// Delegates first, so that the metadata and an empty tracks holder exist even before the
// description is read; then resets the two flags that the default state sets to true.
PointCloud::PointCloud(const std::string& path) : PointCloud() {
    path_ = path;
    loaded_ = false;
    modified_ = false;
}

PointCloud::~PointCloud() = default;

std::string PointCloud::archivePath() const {
    MutexLocker lock(mutex());
    return path_;
}

std::uint64_t PointCloud::dataSize() const {
    MutexLocker lock(mutex());
    std::uint64_t size = 0;
    size += tracks_ ? tracks_->entrySize : 0;
    size += points_ ? points_->entrySize : 0;
    // Entries are dereferenced without a test: setProjections() erases the entry when given null,
    // so it never stores an empty pointer in the map.
    for (const auto& [key, holder] : projections_) {
        size += holder->entrySize;
    }
    return size;
}

std::uint64_t PointCloud::modifiedDataSize() const {
    return modified_ ? dataSize() : 0;
}

std::uint64_t PointCloud::tracksEntrySize() const {
    auto h = tracksHandle();
    return h ? h->entrySize : 0;
}

std::uint64_t PointCloud::pointsEntrySize() const {
    auto h = pointsHandle();
    return h ? h->entrySize : 0;
}

std::shared_ptr<Chunk> PointCloud::chunk() const {
    std::shared_ptr<Frame> f = frame();
    return f ? f->chunk() : nullptr;
}

std::shared_ptr<MetaData> PointCloud::meta() const {
    MutexLocker lock(mutex());
    return meta_;
}

// Null is turned into a fresh empty MetaData, so this setter keeps meta_ non-null as the
// constructor left it.
void PointCloud::setMeta(const std::shared_ptr<MetaData>& meta) {
    MutexLocker lock(mutex());
    meta_ = meta ? meta : std::make_shared<MetaData>();
}

// A notification that arrives while blocked is dropped, not queued. Code that blocks, changes the
// cloud and unblocks has to notify once itself if listeners should hear of it.
void PointCloud::notifyModified() {
    if (!blocked_) {
        pointCloudModifiedSignal.emit(this);
    }
}

void PointCloud::notifySelectionChanged() {
    if (!blocked_) {
        pointCloudSelectionSignal.emit(this);
    }
}

// With a reason the message reads "Can't read project: <path>: its tracks: <why>". Without one,
// part is left out and withUnreadableReason() works from the path alone. archivePath() takes the
// mutex, so the loading getters call this after their own lock has ended.
void PointCloud::throwUnreadable(const std::string& part, const std::string& why) const {
    const std::string message = "Can't read project: " + archivePath();
    if (!why.empty()) {
        throw disk_io_error(message + ": " + part + ": " + why);
    }
    throw disk_io_error(withUnreadableReason(message, archivePath()));
}

// Copying the pointer under the lock gives the caller a share of the holder, which therefore
// outlives a setter that replaces it a moment later.
std::shared_ptr<PointCloud::Tracks> PointCloud::tracksHandle() const {
    MutexLocker lock(mutex());
    return tracks_;
}

std::shared_ptr<PointCloud::Points> PointCloud::pointsHandle() const {
    MutexLocker lock(mutex());
    return points_;
}

std::shared_ptr<PointCloud::Projections> PointCloud::projectionsHandle(EntityKey cameraKey,
                                                                       int plane) const {
    MutexLocker lock(mutex());
    auto it = projections_.find({cameraKey, plane});
    return it == projections_.end() ? nullptr : it->second;
}

// The load works on the installed holder itself, so later calls find it loaded and skip the disk.
// The process-wide mutex is not held during the read, so a slow archive does not stall other
// clouds.
std::shared_ptr<PointCloud::Tracks> PointCloud::tracks() const {
    std::shared_ptr<Tracks> h = tracksHandle();
    std::string why;
    if (h && !h->loaded && !Tracks::load(*h, archivePath(), ProgressCallback(), &why)) {
        throwUnreadable("its tracks", why);
    }
    return h;
}

std::shared_ptr<PointCloud::Points> PointCloud::points() const {
    std::shared_ptr<Points> h = pointsHandle();
    std::string why;
    if (h && !h->loaded && !Points::load(*h, archivePath(), ProgressCallback(), &why)) {
        throwUnreadable("its tie points", why);
    }
    return h;
}

std::shared_ptr<PointCloud::Projections> PointCloud::projections(EntityKey cameraKey, int plane,
                                                                 bool keepLoaded) const {
    std::shared_ptr<Projections> h = projectionsHandle(cameraKey, plane);
    if (!h || h->loaded) {
        return h;
    }
    const std::string part = "its projections of camera " + std::to_string(cameraKey);
    std::string why;
    if (keepLoaded) {
        if (!Projections::load(*h, archivePath(), &why)) {
            throwUnreadable(part, why);
        }
        return h;
    }
    // A private holder, so that projections read from the archive do not stay in memory.
    auto own = std::make_shared<Projections>();
    // The count may be 0 here, because elementCount() uses the size of the elements once the
    // holder is loaded; the size and offset are what locate the entry.
    own->describe(0, h->entrySize, h->entryOffset);
    if (!Projections::load(*own, archivePath(), &why)) {
        throwUnreadable(part, why);
    }
    return own;
}

std::shared_ptr<PointCloud::Projections> PointCloud::projectionsOfCamera(const Camera& camera,
                                                                         int plane,
                                                                         bool keepLoaded) const {
    // Projections are filed under the key of the camera's base, so the camera passed in must have
    // one.
    return projections(camera.base()->key, plane, keepLoaded);
}

bool PointCloud::hasProjections(EntityKey cameraKey, int plane) const {
    MutexLocker lock(mutex());
    return projections_.count({cameraKey, plane}) != 0;
}

bool PointCloud::hasProjectionsOfCamera(const Camera& camera, int plane) const {
    return hasProjections(camera.base()->key, plane);
}

PointCloud::ProjectionKeys PointCloud::projectionKeys() const {
    MutexLocker lock(mutex());
    ProjectionKeys keys;
    for (const auto& [key, holder] : projections_) {
        keys.insert(keys.end(), key);
    }
    return keys;
}

std::set<EntityKey> PointCloud::projectionCameraKeys() const {
    MutexLocker lock(mutex());
    std::set<EntityKey> keys;
    for (const auto& [key, holder] : projections_) {
        // The map is ordered by camera key, so the end hint makes each insertion cheap. Several
        // planes of one camera collapse into one key: (7, 0), (7, 1), (9, 0) give 7 and 9.
        keys.insert(keys.end(), key.first);
    }
    return keys;
}

std::uint64_t PointCloud::trackCount() const {
    auto h = tracksHandle();
    return h ? h->elementCount() : 0;
}

double PointCloud::meanTrackLength() const {
    std::uint64_t tracks = 0;
    std::uint64_t sum = 0;
    {
        // The track count and the projection total are taken under one lock, so they describe the
        // same state of the cloud. With 4 tracks and holders of 6 and 4 projections the result is
        // 10 / 4 = 2.5.
        MutexLocker lock(mutex());
        if (!tracks_) {
            return 0;
        }
        tracks = tracks_->elementCount();
        for (const auto& [key, holder] : projections_) {
            sum += holder->elementCount();
        }
    }
    return tracks == 0 ? 0.0 : static_cast<double>(sum) / static_cast<double>(tracks);
}

void PointCloud::setTracks(const std::shared_ptr<Tracks>& tracks) {
    // Declared outside the locked block so that the replaced holder, if this was its last owner,
    // is freed after the mutex is released. Freeing a large list inside would hold up every cloud
    // in the process.
    std::shared_ptr<Tracks> old;
    {
        MutexLocker lock(mutex());
        if (tracks_ == tracks) {
            return;
        }
        old = std::move(tracks_);
        tracks_ = tracks;
    }
    // Set before the signal, so a listener that asks isModified() already gets true; the lock has
    // ended, so listeners can call the getters.
    modified_ = true;
    notifyModified();
}

// Neither cached count is touched: validPointCount() goes on returning a known value until
// updateValidCount() runs, and selectedCount() until updateSelection() does.
void PointCloud::setPoints(const std::shared_ptr<Points>& points) {
    std::shared_ptr<Points> old;
    {
        MutexLocker lock(mutex());
        if (points_ == points) {
            return;
        }
        old = std::move(points_);
        points_ = points;
    }
    modified_ = true;
    notifyModified();
}

void PointCloud::setProjections(EntityKey cameraKey,
                                const std::shared_ptr<Projections>& projections, int plane) {
    std::shared_ptr<Projections> old;
    {
        MutexLocker lock(mutex());
        auto it = projections_.find({cameraKey, plane});
        // Null means removal, and removing an absent entry leaves the map unchanged.
        if (!projections) {
            if (it != projections_.end()) {
                old = std::move(it->second);
                projections_.erase(it);
            }
        } else if (it != projections_.end()) {
            old = std::move(it->second);
            it->second = projections;
        } else {
            projections_.emplace(ProjectionKey(cameraKey, plane), projections);
        }
    }
    modified_ = true;
    notifyModified();
}

void PointCloud::setProjectionsOfCamera(const Camera& camera,
                                        const std::shared_ptr<Projections>& projections,
                                        int plane) {
    setProjections(camera.base()->key, projections, plane);
}

void PointCloud::removeProjections(EntityKey cameraKey, int plane) {
    std::shared_ptr<Projections> old;
    {
        MutexLocker lock(mutex());
        auto it = projections_.find({cameraKey, plane});
        if (it == projections_.end()) {
            return;
        }
        old = std::move(it->second);
        projections_.erase(it);
    }
    modified_ = true;
    notifyModified();
}

void PointCloud::removeProjectionsOfCamera(const Camera& camera, int plane) {
    removeProjections(camera.base()->key, plane);
}

void PointCloud::removeProjectionsOfPairs(const ProjectionKeys& pairs) {
    // Declared before the locker, and locals are destroyed in reverse order, so the mutex is
    // released first and the holders are freed after it. The caller marks the cloud modified and
    // notifies once for the whole batch.
    std::vector<std::shared_ptr<Projections>> old;
    MutexLocker lock(mutex());
    for (const ProjectionKey& key : pairs) {
        auto it = projections_.find(key);
        if (it != projections_.end()) {
            old.push_back(std::move(it->second));
            projections_.erase(it);
        }
    }
}

void PointCloud::removeProjectionsOfKeys(const KeySet& cameras) {
    std::vector<std::shared_ptr<Projections>> old;
    MutexLocker lock(mutex());
    for (auto it = projections_.begin(); it != projections_.end();) {
        // Matches on the camera key alone, so every plane of a listed camera goes. erase()
        // invalidates the iterator and returns the next one, which is why only the other branch
        // advances.
        if (cameras.count(it->first.first) != 0) {
            old.push_back(std::move(it->second));
            it = projections_.erase(it);
        } else {
            ++it;
        }
    }
}

void PointCloud::clear() {
    // These take over the old contents, so that they too are freed after the lock ends.
    std::shared_ptr<Tracks> oldTracks;
    std::shared_ptr<Points> oldPoints;
    std::map<ProjectionKey, std::shared_ptr<Projections>> oldProjections;
    {
        MutexLocker lock(mutex());
        oldTracks = std::exchange(tracks_, std::make_shared<Tracks>());
        oldPoints = std::exchange(points_, nullptr);
        oldProjections.swap(projections_);
    }
    // 0 and not -1: the valid count of an empty cloud is known, so validPointCount() need not
    // compute it.
    validCount_ = 0;
    selectedCount_ = 0;
    modified_ = true;
    notifyModified();
}

// --- Counts ---

std::uint64_t PointCloud::countValid() const {
    auto p = points();
    return p ? Points::validCount(*p) : 0;
}

std::uint64_t PointCloud::countSelected() const {
    auto p = points();
    return p ? Points::selectedCount(*p) : 0;
}

void PointCloud::updateValidCount() {
    validCount_ = static_cast<std::int64_t>(countValid());
}

std::int64_t PointCloud::validPointCount() {
    // -1 stands for not yet counted, since 0 is a real result. The first call may therefore read
    // the points from the archive and can throw; the value then stays -1 and the next call tries
    // again.
    if (validCount_ == -1) {
        updateValidCount();
    }
    return validCount_;
}

void PointCloud::updateSelection() {
    selectedCount_ = static_cast<std::int64_t>(countSelected());
    notifySelectionChanged();
}

// Also clears the bit on points that are not valid, so none of them reappears selected if it is
// made valid again. Only bit 1 changes: flags 3 become 1. modified_ is left alone, as the
// selection is not among the properties written to the archive.
void PointCloud::clearSelection() {
    if (auto p = points()) {
        for (Point& point : p->elements) {
            point.flags &= ~Point::kSelected;
        }
    }
    selectedCount_ = 0;
    notifySelectionChanged();
}

void PointCloud::invertSelection() {
    if (auto p = points()) {
        for (Point& point : p->elements) {
            // Points that are not valid keep their bit. For valid ones the exclusive or swaps
            // flags 1 and 3, and updateSelection() then recounts and notifies, also when there is
            // no points holder.
            if (point.valid()) {
                point.flags ^= Point::kSelected;
            }
        }
    }
    updateSelection();
}

}  // namespace orb
