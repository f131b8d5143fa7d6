#pragma once

// Contour lines of a frame: open lines and closed rings of 2D points (contours::Segment of
// numeric/dcel.h: a ring does not repeat its first point), each at one value, in one coordinate
// system, stored in the archive "contours.zip" (one deflated "doc.xml", root "contours"; segment
// type "polygon" for a ring, "polyline" for an open line; values with 17 significant digits,
// vertices in scientific notation with 16 digits after the point). The interval the builder used
// is kept in memory only.
//
// Threads: `load` may be called from several threads at once; everything else is for one thread
// at a time, and nothing may change a segment while the component is being written.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "document/model/frame_component.h"
#include "foundation/progress.h"
#include "foundation/vector.h"
// contours::Segment, the contour line that numeric's crossing-free simplification works on.
#include "numeric/dcel.h"

namespace orb {

class Chunk;
class XMLDocument;

class Contours : public ContoursSlot, public std::enable_shared_from_this<Contours> {
  public:
    // Empty, in memory: loaded and modified, no path, the local system, no segments.
    Contours();
    // The same bound to the archive at `path`, neither loaded nor modified; reads nothing.
    explicit Contours(const std::string& path);
    ~Contours() override;

    // Reads the archive unless loaded. Fails: false when the archive cannot be opened,
    // "doc.xml" is missing, empty or does not parse, the root is not "contours" or has no
    // "params"; and, printing "Can't read contours <path>: segment <i> has <what>" on the error
    // log, when a segment's vertex text holds an odd number of coordinates (one was lost) or a
    // value or coordinate is not finite. The component is then unchanged and unloaded.
    [[nodiscard]] bool load(const ProgressCallback& progress) override;
    bool isLoaded() const override { return loaded_.load(); }
    std::string archivePath() const override;
    bool isModified() const { return modified_.load(); }
    void setModified(bool modified) { modified_ = modified; }
    std::uint64_t dataSize() const override { return 1; }
    std::uint64_t modifiedDataSize() const override { return modified_ ? 1 : 0; }
    // Writes the archive unless `path` is the own path and nothing changed (a component never
    // loaded is read first). Fails: false for an empty path or a failed read or write; path,
    // flags and any archive at `path` unchanged.
    [[nodiscard]] bool writeArchive(const std::string& path,
                                    const ProgressCallback& progress) override;
    // A deep copy in memory (system, interval and every segment), loaded and modified, no path.
    // Fails: disk_io_error "Can't read project: <path>" when loading fails.
    std::shared_ptr<FrameComponent> copy(const ProgressCallback& progress) const override;
    // The copy written at `path`; null when that fails (this component unchanged).
    std::shared_ptr<FrameComponent> save(const std::string& path,
                                         const ProgressCallback& progress) const override;
    std::shared_ptr<Chunk> chunk() const;

    CoordinateSystem crs;
    std::vector<std::shared_ptr<contours::Segment>> segments;
    float interval = 0;  // the builder's contour interval; not stored

  private:
    [[nodiscard]] bool readArchive();
    XMLDocument buildDocument() const;
    void bindPath(const std::string& path);

    std::string path_;  // guarded by pathMutex_
    mutable std::mutex pathMutex_;
    std::atomic<bool> loaded_{true};
    std::atomic<bool> modified_{true};
};

}  // namespace orb
