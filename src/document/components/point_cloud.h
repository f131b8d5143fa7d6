#pragma once

// The tie point cloud of a frame: the sparse points that matching and alignment produce, in three
// parts, each in a holder of its own that can stay in the component's archive until first used:
// - tracks: one colour per tie point; a track's id is its index;
// - points: the 3D position of tracked points, each naming its track, with valid and selected
//   flags;
// - projections: per (camera key, plane), the 2D measurements of tracks in that image.
//
// Holders are shared by pointer and copied on write: an operation that reorders, removes or
// renumbers elements builds a new holder and installs it with a setter, so a reader that holds a
// holder keeps seeing what it holds. Only the point flags (selection, validity) change in place,
// and append() extends the holders of a cloud under construction in place.
//
// Track ids are unsigned 32-bit everywhere; kNoTrack (0xFFFFFFFF) marks an element to drop.
//
// Archive ("point_cloud" component archive, every entry stored): "tracks.ply", "points.ply"
// (valid points only), one "p<camera>.ply" (or "p<camera>-<plane>.ply" once any plane is not 0)
// per projections entry, then "doc.xml" describing them. Holders are read on first use from the
// entry offset remembered when "doc.xml" was read; projections read from an archive are read
// again on every projections() call (ProjectionsCache keeps them).
//
// Threads: one process-wide mutex guards every cloud's holder pointers and projections map; it is
// held only while a pointer is read or replaced or the map is searched, copied or changed, never
// while data is read or listeners run. Loads may come from any thread (the description under the
// pool mutex of the cloud, each holder under the pool mutex of the holder). Edits of one cloud
// (setters, flags, cleanup, append) run on one thread at a time.
// Owns: its holders (shared), metadata and edit history. Borrows: its frame (weak).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "document/model/entity_table.h"
#include "document/model/frame_component.h"
#include "document/model/signal.h"
#include "foundation/matrix.h"
#include "foundation/progress.h"
#include "foundation/thread.h"
#include "foundation/typed_image.h"
#include "foundation/vector.h"

namespace orb {

class Camera;
class CameraBase;
class Chunk;
class CoordinateTransform;
class MetaData;
class PointCloud;
class PointCloudCmd;

// The no-track value: an element with this track id is removed by compaction.
inline constexpr std::uint32_t kNoTrack = 0xFFFFFFFFu;

// Process-wide change signals of every point cloud (the scene forwards them to the interface).
// Emitted on the thread that made the change, after the point cloud mutex was released.
extern sigslot::signal1<PointCloud*> pointCloudModifiedSignal;
extern sigslot::signal1<PointCloud*> pointCloudSelectionSignal;

// The storage of the holders' elements: std::allocator's, constructing as it does (resize and
// every other construction value-initialise), plus one construction that writes nothing: a record
// constructed from PointCloudUnwritten is left as its storage holds it. A reader makes room that
// way (as many records as its member's bytes hold) and then writes every record of it before
// anyone reads one, so that each record is written once, by stores that need not read the line
// first; a reader that fails drops that room unread. The records are implicit-lifetime and
// trivially copyable, so storage from the allocator holds them once written.
struct PointCloudUnwritten {};

template <class T>
struct PointCloudAllocator {
    using value_type = T;

    PointCloudAllocator() noexcept = default;
    template <class U>
    PointCloudAllocator(const PointCloudAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept { std::allocator<T>().deallocate(p, n); }

    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        std::construct_at(p, std::forward<Args>(args)...);
    }
    template <class U>
    void construct(U*, PointCloudUnwritten) noexcept {
        static_assert(std::is_trivially_copyable_v<U> && std::is_trivially_destructible_v<U> &&
                          (std::is_aggregate_v<U> || std::is_trivially_default_constructible_v<U>),
                      "only implicit-lifetime records that are their bytes may be left unwritten");
    }

    friend bool operator==(const PointCloudAllocator&, const PointCloudAllocator&) noexcept {
        return true;
    }
};

// The elements of a holder (the one name of their type).
template <class T>
using PointCloudElements = std::vector<T, PointCloudAllocator<T>>;

// The common layout of the three holders: the elements while loaded, and where they lie in the
// archive while not. A default holder is made in memory: empty, loaded and modified, count and
// entry 0. A holder describing an archive entry has count, entrySize and entryOffset set and is
// neither loaded nor modified. `loaded` is atomic because loads test it before and after taking
// the holder's pool mutex.
template <class T>
struct PointCloudHolder {
    PointCloudElements<T> elements;
    std::uint64_t count = 0;        // elements recorded in the archive description
    std::uint64_t entrySize = 0;    // bytes of the holder's archive entry
    std::uint64_t entryOffset = 0;  // local-header offset of that entry
    std::atomic<bool> loaded{true};
    bool modified = true;

    PointCloudHolder() = default;
    PointCloudHolder(const PointCloudHolder&) = delete;
    PointCloudHolder& operator=(const PointCloudHolder&) = delete;

    // The size of the elements when loaded, else `count`.
    std::uint64_t elementCount() const { return loaded ? elements.size() : count; }
    // Makes this holder describe an archive entry (not loaded, not modified, no elements).
    void describe(std::uint64_t elementCountInArchive, std::uint64_t size, std::uint64_t offset) {
        elements.clear();
        count = elementCountInArchive;
        entrySize = size;
        entryOffset = offset;
        loaded = false;
        modified = false;
    }
};

class PointCloud : public PointCloudSlot, public std::enable_shared_from_this<PointCloud> {
  public:
    // Colour of one tie point.
    struct Track {
        std::uint8_t color[3] = {0, 0, 0};  // red, green, blue
    };
    // A tie point: w = 1 for a point at (x, y, z) in chunk internal coordinates, w = 0 for a
    // direction (unit x, y, z). Flags bit 0 valid, bit 1 selected; no operation here changes the
    // other bits.
    struct Point {
        static constexpr std::uint32_t kValid = 1;
        static constexpr std::uint32_t kSelected = 2;
        float coord[4] = {0, 0, 0, 1};
        std::uint32_t flags = 0;
        std::uint32_t track_id = 0;

        bool valid() const { return (flags & kValid) != 0; }
        bool selected() const { return (flags & kSelected) != 0; }
    };
    // A measurement of a track in one camera plane's image: pixel position and feature size (0
    // when the feature has none).
    struct Projection {
        float coord[2] = {0, 0};
        float size = 0;
        std::uint32_t track_id = 0;
    };

    // PLY members (point_cloud_ply.cpp): every member is "ply", "format binary_little_endian 1.0",
    // "element vertex N", its properties and "end_header", each line ended by '\n', then the
    // records as packed little-endian values. Writers report only a null holder (false); stream
    // errors stay in the stream for the caller to check. Readers accept ASCII and little-endian
    // binary members with properties of any PLY scalar type (converted: floats by value, integer
    // fields from floats by truncation toward zero, colours as the low 8 bits), skip list
    // properties and other elements, and read the last "vertex" element.
    // Readers' Fails: false (holder untouched) for a null holder, a bad stream, a header that does
    // not parse, a big-endian member, a member that ends before its last record, or a text value
    // that is not a number; memory grows only with records actually read, or with the member's
    // `bytesPresent` when the caller knows them to be there (a stored zip entry's unread bytes,
    // ZipReader::storedBytesLeft; 0 when unknown), for which room is made at once. Given the
    // member's stated size (`memberBytes`, an archive entry's uncompressed size), a header whose
    // count the size cannot hold, or whose records would pass the decoding budget
    // (image/core/decode_budget.h), fails before anything is allocated, and room for the records
    // it declares is made at once, so that none is copied as the list grows.
    // Threads: stateless; the holder must not be read or changed by another thread meanwhile
    // (load() holds the holder's pool mutex).
    struct Tracks : PointCloudHolder<Track> {
        // "property uchar red/green/blue"; progress every 100 tracks.
        [[nodiscard]] static bool writePly(const Tracks* tracks, const ProgressCallback& progress,
                                           std::ostream& out);
        // Colours from red, green, blue (absent: 0); progress every 256 records.
        [[nodiscard]] static bool readPly(Tracks* tracks, const ProgressCallback& progress,
                                          std::istream& in, std::uint64_t bytesPresent = 0,
                                          std::uint64_t memberBytes = UINT64_MAX);
        // Reads the holder from its entry of the archive at `path` (by entryOffset, without the
        // directory) unless it is loaded; then loaded, not modified. Fails: false, unloaded,
        // with `why` (when given) saying what of the entry is wrong when the archive opened (its
        // header, what it declares against what its bytes hold, damaged bytes), else empty.
        // Threads: under the pool mutex of the holder.
        [[nodiscard]] static bool load(Tracks& tracks, const std::string& path,
                                       const ProgressCallback& progress,
                                       std::string* why = nullptr);
    };
    struct Points : PointCloudHolder<Point> {
        // Only the valid points: x, y, z, w (only when some point, valid or not, has w other than
        // 1, NaN included), "property uint id"; progress every 100 points of the whole list.
        [[nodiscard]] static bool writePly(const Points* points, const ProgressCallback& progress,
                                           std::ostream& out);
        // Points from x, y, z, w (absent: 1), id; each gets the valid flag.
        [[nodiscard]] static bool readPly(Points* points, const ProgressCallback& progress,
                                          std::istream& in, std::uint64_t bytesPresent = 0,
                                          std::uint64_t memberBytes = UINT64_MAX);
        [[nodiscard]] static bool load(Points& points, const std::string& path,
                                       const ProgressCallback& progress,
                                       std::string* why = nullptr);

        // Points with the valid flag; points both valid and selected.
        static std::uint64_t validCount(const Points& points);
        static std::uint64_t selectedCount(const Points& points);
        // No element has a greater track id than the one after it.
        static bool isSortedByTrack(const Points& points);
        // Sorts in place by track id, ascending (not stable).
        static void sortByTrack(Points& points);
    };
    struct Projections : PointCloudHolder<Projection> {
        // x, y, size (only when some size is not 0, NaN included), "property int id" (the track
        // id's bits); no progress.
        [[nodiscard]] static bool writePly(const Projections* projections, std::ostream& out);
        // Projections from x, y, size (absent: 0), id.
        [[nodiscard]] static bool readPly(Projections* projections, std::istream& in,
                                          std::uint64_t bytesPresent = 0,
                                          std::uint64_t memberBytes = UINT64_MAX);
        [[nodiscard]] static bool load(Projections& projections, const std::string& path,
                                       std::string* why = nullptr);

        static bool isSortedByTrack(const Projections& projections);
        static void sortByTrack(Projections& projections);
    };

    // Members of early zipped projects (point_cloud_ply.cpp), read only.
    // A ".pts" member: text lines of at most 99 characters, "nofpoints <count>", other lines
    // skipped up to the line "data", then count records of three little-endian floats. Installs
    // white tracks 0..count-1, then valid points (x, y, z, 1) of the same ids.
    // Fails: false (cloud unchanged) for a null cloud, a longer line, no count before "data", a
    // negative count, or data shorter than the count.
    [[nodiscard]] static bool readPts(const std::shared_ptr<PointCloud>& cloud, std::istream& in);
    // A ".ids" member of entrySize bytes: little-endian 32-bit track ids of one camera; each id
    // below the number of points becomes a projection (the point through the camera's plane 0,
    // size 0) of the camera's plane 0; ids out of range and points the camera cannot project are
    // skipped. Fails: false (nothing stored) for a null cloud or camera, no or empty points, or
    // a member shorter than entrySize; true, storing nothing, for entrySize below 4.
    // Fails also: disk_io_error when the points cannot be read.
    [[nodiscard]] static bool readProjectionIds(const std::shared_ptr<PointCloud>& cloud,
                                                const std::shared_ptr<CameraBase>& camera,
                                                std::istream& in, std::uint64_t entrySize);

    // (camera key, plane), ordered by camera key (unsigned) then plane.
    using ProjectionKey = std::pair<EntityKey, int>;
    using ProjectionKeys = std::set<ProjectionKey>;

    // --- Construction and lifecycle ---
    // Empty, in memory: loaded, modified, a new empty tracks holder, no points, no projections,
    // valid count -1, selected count 0.
    PointCloud();
    // Bound to an archive, nothing read: not loaded, not modified, otherwise as above.
    explicit PointCloud(const std::string& path);
    ~PointCloud() override;
    PointCloud(const PointCloud&) = delete;
    PointCloud& operator=(const PointCloud&) = delete;

    // Reads "doc.xml" of the archive unless loaded and installs holders describing its entries
    // (notifications blocked meanwhile); then loaded and not modified. Progress is not used.
    // Fails: false (nothing changed) when the archive, its "doc.xml" or its root "point_cloud"
    // cannot be read; elements that cannot be used are skipped.
    [[nodiscard]] bool load(const ProgressCallback& progress) override;
    bool isLoaded() const override { return loaded_; }
    std::string archivePath() const override;
    std::string path() const { return archivePath(); }
    bool isModified() const { return modified_; }
    void setModified(bool modified) { modified_ = modified; }

    std::uint64_t modifiedDataSize() const override;
    // Sum of the installed holders' entry sizes (0 for holders never written); reads nothing.
    std::uint64_t dataSize() const override;
    std::uint64_t tracksEntrySize() const;
    std::uint64_t pointsEntrySize() const;

    // Writes the archive at `path` when the path differs from the own path, the cloud is
    // modified, or (when loaded) a loaded holder is modified; binds the cloud and its holders to
    // it. A clean cloud at its own path touches no file. Progress is not used.
    // A cloud whose description was never read reads it first (rather than write an empty
    // archive). Fails: false, the cloud unchanged and any archive at `path` as it was, also when
    // that description cannot be read; disk_io_error when a holder of the current archive cannot
    // be read.
    [[nodiscard]] bool writeArchive(const std::string& path,
                                    const ProgressCallback& progress) override;
    std::shared_ptr<FrameComponent> copy(const ProgressCallback& progress) const override;
    std::shared_ptr<FrameComponent> save(const std::string& path,
                                         const ProgressCallback& progress) const override;
    // The same as copy and save with the concrete type. copy reads the description of a cloud
    // never loaded and every holder; the copy is in memory, modified, without path or frame.
    // Fails: disk_io_error "Can't read project: <path>" when the archive cannot be read.
    std::shared_ptr<PointCloud> copyCloud() const;
    std::shared_ptr<PointCloud> saveCloud(const std::string& path) const;

    // Loads the installed tracks (points) holder now. True without a holder or when loaded; no
    // exception.
    [[nodiscard]] bool preloadTracks(const ProgressCallback& progress);
    [[nodiscard]] bool preloadPoints(const ProgressCallback& progress);

    // The chunk of the owning frame; empty when frame or chunk is gone.
    std::shared_ptr<Chunk> chunk() const;

    std::shared_ptr<MetaData> meta() const;
    void setMeta(const std::shared_ptr<MetaData>& meta);

    // --- Notifications ---
    // Sets the flag and returns its previous value.
    bool blockNotifications(bool blocked) { return blocked_.exchange(blocked); }
    bool notificationsBlocked() const { return blocked_; }
    void notifyModified();
    void notifySelectionChanged();

    // --- Access (the getters load; Fails: disk_io_error "Can't read project: <path>" when a
    // holder cannot be read, the holder staying unloaded) ---
    std::shared_ptr<Tracks> tracks() const;
    std::shared_ptr<Points> points() const;
    // A loaded holder of the camera plane's projections; empty when there are none. An installed
    // holder not in memory is read into a private holder each call unless keepLoaded, which loads
    // the installed one.
    std::shared_ptr<Projections> projections(EntityKey cameraKey, int plane,
                                             bool keepLoaded = false) const;
    std::shared_ptr<Projections> projectionsOfCamera(const Camera& camera, int plane,
                                                     bool keepLoaded = false) const;
    // The installed holders as they are (loaded or not); never load.
    std::shared_ptr<Tracks> tracksHandle() const;
    std::shared_ptr<Points> pointsHandle() const;
    std::shared_ptr<Projections> projectionsHandle(EntityKey cameraKey, int plane) const;
    bool hasProjections(EntityKey cameraKey, int plane) const;
    bool hasProjectionsOfCamera(const Camera& camera, int plane) const;
    ProjectionKeys projectionKeys() const;
    std::set<EntityKey> projectionCameraKeys() const;
    // Element count of the tracks holder (0 without one); loads nothing.
    std::uint64_t trackCount() const;
    // Total projections over the track count; 0 without tracks. Loads nothing.
    double meanTrackLength() const;

    // --- Changes (modified set and listeners called, except where said) ---
    // Nothing when the holder is the installed one.
    void setTracks(const std::shared_ptr<Tracks>& tracks);
    void setPoints(const std::shared_ptr<Points>& points);
    // Always marks modified and notifies, also for the holder already installed. A null holder
    // removes the entry.
    void setProjections(EntityKey cameraKey, const std::shared_ptr<Projections>& projections,
                        int plane = 0);
    void setProjectionsOfCamera(const Camera& camera,
                                const std::shared_ptr<Projections>& projections, int plane = 0);
    // Nothing when the entry is absent.
    void removeProjections(EntityKey cameraKey, int plane = 0);
    void removeProjectionsOfCamera(const Camera& camera, int plane = 0);
    // Batch removals: neither mark modified nor notify.
    void removeProjectionsOfPairs(const ProjectionKeys& pairs);
    void removeProjectionsOfKeys(const KeySet& cameras) override;
    // A new empty tracks holder, no points holder, no projections, counts 0.
    void clear();

    // --- Holder operations (no lock) ---
    // Track ids strictly increasing and all below n (true when empty).
    static bool checkPointTracks(const Points& points, std::uint64_t n);
    static bool checkProjectionTracks(const Projections& projections, std::uint64_t n);
    // Removes the elements whose track id is kNoTrack, keeping the order of the others.
    static void compactPoints(Points& points);
    static void compactProjections(Projections& projections);
    // Sorts when out of order, then marks ids >= n (adding to invalid) and every element of a run
    // of equal ids (adding the run length to multiple) with kNoTrack. Changes the holder given.
    static void markBadProjectionTracks(Projections& projections, std::uint64_t n,
                                        std::uint64_t& invalid, std::uint64_t& multiple);
    static void markBadPointTracks(Points& points, std::uint64_t n, std::uint64_t& invalid,
                                   std::uint64_t& multiple);
    // A new loaded, modified holder with a copy of the elements; count = the source's count.
    static std::shared_ptr<Points> copyPoints(const Points& points);
    static std::shared_ptr<Projections> copyProjections(const Projections& projections);
    static std::shared_ptr<Tracks> copyTracks(const Tracks& tracks);
    // Merges one track-sorted projections holder into (track id, observations) pairs sorted by
    // track id.
    static void addProjectionCounts(std::vector<std::pair<std::uint32_t, std::int32_t>>& counts,
                                    const Projections& projections);

    // --- Copy, append, filter, sort ---
    // Appends the other cloud's tracks, projections (ids shifted by this cloud's track count)
    // and points (moved through the row-major projective matrix; directions through its 3x3
    // block, renormalised) in place. Sets no flag of the cloud; holders extended in place are
    // marked modified (and projections of an archive kept loaded), so a write picks them up.
    // Fails: std::out_of_range (nothing changed) when the other cloud holds a track id not below
    // its own track count or this cloud's track count would pass 2^32 - 1.
    void append(const std::shared_ptr<PointCloud>& other, const Matrix4x4& m);
    // A new cloud with the tracks indices[0], indices[1], ... (renumbered to positions in the
    // list), the points and projections of those tracks renumbered, and the counts of the
    // points kept. Fails: std::out_of_range (nothing built) when an index is not below the track
    // count; elements whose track id is out of range are dropped.
    std::shared_ptr<PointCloud> filtered(const std::vector<std::uint32_t>& indices) const;
    // Replaces the points and every projections holder that is not ordered by track id with a
    // sorted copy; a sorted cloud is left as it is.
    void sortByTrack();

    // --- Counts (selection state) ---
    std::uint64_t countValid() const;
    std::uint64_t countSelected() const;
    void updateValidCount();
    // The cached valid count, computed first when not yet known.
    std::int64_t validPointCount();
    std::int64_t pointCount() { return validPointCount(); }
    std::int64_t selectedCount() const { return selectedCount_; }
    // Recounts the selected points and notifies the selection listeners.
    void updateSelection();
    // Clears every selected flag, sets the count 0 and notifies.
    void clearSelection();
    // Inverts the selected flag of the valid points (then updateSelection).
    void invertSelection();

    // --- Selection in the 3D view (point_cloud_selection.cpp) ---
    // `view` is the view's window-from-world matrix (viewport x projection x modelview,
    // row-major): a world point (x, y, z, 1) through it, divided by the fourth component, gives
    // the window x and y in pixels (y from the bottom edge) and a depth in [-1, 1] between the
    // near and far planes. The chunk transform takes the points to the world first. Only valid
    // points with w exactly 1 and a depth in [-1, 1] can be inside a shape. Mode: 0 replace, -1
    // subtract, any other value add. Without a chunk nothing is selected (mode 0 still clears).
    // Fails: disk_io_error when the points cannot be read (no flag changed).
    void selectRectangle(const Matrix4x4& view, const vector2<double>& corner0,
                         const vector2<double>& corner1, int mode);
    void selectCircle(const Matrix4x4& view, const vector2<double>& centre, int mode,
                      double radius);
    // A point is inside when its window pixel (column, row from the bottom) has a non-zero byte
    // in the one-channel mask.
    void selectFreeform(const Matrix4x4& view, const typed_image<unsigned char>& mask, int mode);
    // Sets (select) or clears the selected flag of the points inside a rectangle (left and bottom
    // edges included; negative sizes flip it) or a circle of radius sqrt(width^2 + height^2)
    // around (x, y) (the rim excluded).
    void selectScreenShape(const Matrix4x4& view, bool circle, bool select, double x, double y,
                           double width, double height);
    // The foot on the ray from a through b of the valid finite point nearest to the ray in front
    // of a (the first of equals). Fails: false, `out` untouched, when no point qualifies.
    [[nodiscard]] bool pick(const vector3<double>& a, const vector3<double>& b,
                            vector3<double>& out) const;

    // --- Removals (point_cloud_edit.cpp) ---
    // Clears the valid flag of the valid selected points (crop: of the valid unselected ones) as
    // an undoable command; nothing when no point is selected. Points at infinity are taken only
    // when one of them is selected.
    void removeSelectedPoints(bool crop = false);
    void cropSelectedPoints() { removeSelectedPoints(true); }
    // Applies a new command and records it (the redo history is dropped). Fails: false, nothing
    // recorded, when the command does not apply.
    [[nodiscard]] bool execute(const std::shared_ptr<PointCloudCmd>& command);
    // Revert or re-apply the most recent command (moved to the other stack even when it no
    // longer applies). Fails: false for an empty stack or a command that no longer applies.
    [[nodiscard]] bool undo();
    [[nodiscard]] bool redo();
    bool canUndo() const;
    bool canRedo() const;
    // Deletes the tracks of the valid selected points (crop: of the valid unselected ones) with
    // their points and projections and renumbers the rest; prints "removed <n> tracks". Not
    // undoable.
    void removeSelectedTracks(bool crop = false);
    void cropSelectedTracks() { removeSelectedTracks(true); }
    // Deletes the tracks without a valid point, with their points and projections.
    void removeUnusedTracks();

    // --- Cleanup and geometry ---
    // Drops projections of cameras (planes) the chunk no longer has and out-of-range or repeated
    // track ids, disables points seen from fewer than two aligned camera planes, deletes tracks
    // with fewer than two projections and renumbers; prints what it did to the log.
    // Fails: disk_io_error when a holder cannot be read (changes made so far stay).
    void cleanup(const ProgressCallback& progress) override;
    // See PointCloudSlot. Only valid points with w != 0 count.
    Box3 bounds(const Matrix4x4& m, const Region& region) const override;
    std::array<vector3<double>, 3> principalAxes(const Box3& box, const vector3<double>& up,
                                                 bool horizontal) const override;
    // The box of the valid finite points in output coordinates: with a region (any size not 0)
    // the exact box of the points inside it, edges included; without one the 10th to 90th
    // percentile per axis, or the empty box for fewer than two points. bounds() takes the
    // matrix alone as the transform.
    Box3 boundsIn(const CoordinateTransform& transform, const Region& region) const;
    // One unit normal per point of `points` (normally this cloud's own, ordered by track like
    // the projections): the normalised sum of the unit directions from the point towards every
    // aligned camera plane that observes it; (0, 0, 0) for a point no aligned plane sees.
    // Fails: null_frame without an owning frame; disk_io_error when projections cannot be read.
    void estimateNormals(const std::shared_ptr<Points>& points,
                         std::vector<vector3<float>>& normals) const;
    // Moves every point through the row-major matrix (directions through its 3x3 block,
    // renormalised) in place; no flag, no count, no notification.
    void transform(const Matrix4x4f& m);

  private:
    // The one mutex of every point cloud (see Threads above).
    static Mutex& mutex();
    // disk_io_error "Can't read project: <archive>", with why the file cannot be read, or what
    // of its entry for `part` ("tie points", ...) is wrong when `why` says it.
    [[noreturn]] void throwUnreadable(const std::string& part = "",
                                      const std::string& why = "") const;
    bool readDescription();

    std::string path_;
    std::atomic<bool> loaded_{true};
    bool modified_ = true;
    std::atomic<bool> blocked_{false};
    std::shared_ptr<MetaData> meta_;
    std::shared_ptr<Tracks> tracks_;
    std::shared_ptr<Points> points_;
    std::map<ProjectionKey, std::shared_ptr<Projections>> projections_;
    std::int64_t validCount_ = -1;
    std::int64_t selectedCount_ = 0;
    std::deque<std::shared_ptr<PointCloudCmd>> undo_;
    std::deque<std::shared_ptr<PointCloudCmd>> redo_;
};

// In-place selection of the k-th smallest (0-based) of n floats: afterwards none before position
// k is greater and none after it smaller. n <= 1 leaves the array alone. Allocates nothing.
// Requires k < n (and n >= 1).
float quickSelect(float* values, std::int64_t n, std::int64_t k);

}  // namespace orb
