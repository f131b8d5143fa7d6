// The point cloud archive: reading its description, loading holders from their entries and
// writing the whole archive.

#include <functional>
#include <limits>
#include <vector>

#include "document/components/component_archive.h"
#include "document/components/ply_reader.h"
#include "document/components/point_cloud.h"
#include "document/photos/meta_data.h"
#include "formats/zip/zip_reader.h"
#include "formats/zip/zip_staging.h"
#include "formats/zip/zip_string_io.h"
#include "formats/zip/zip_writer.h"
#include "foundation/text_form.h"
#include "foundation/xml_document.h"

namespace orb {

namespace {

// Keeps a point cloud as one zip archive, an XML description beside separate PLY entries for
// tracks, points and projections, and reads it back lazily. Reading the description only creates
// holders that know their element count, entry size and entry offset; the elements come later,
// when a holder is loaded by jumping straight to that offset. Writing runs the other way: the PLY
// entries go first, then the description listing what was written, and last the holders are
// rebound to their places in the new archive. The offsets in the holders and the cloud's path
// therefore belong together and have to change together.
const char* const kPointCloudRootName = "point_cloud";
const char* const kTracksEntry = "tracks.ply";
const char* const kPointsEntry = "points.ply";

// The stated size of a holder's entry, which bounds what its header may declare; unknown (0)
// bounds nothing.
template <class H>
std::uint64_t statedBytes(const H& holder) {
    return holder.entrySize != 0 ? holder.entrySize : std::numeric_limits<std::uint64_t>::max();
}

// Why a holder's entry did not read, once the archive opened: its bytes damaged, or its header
// (what it declares against what its bytes hold) as PlyReader finds it; empty when neither
// explains it.
template <class H>
std::string entryProblem(ZipReader& zip, const H& holder) {
    // Checked first, because damaged bytes would also make the header look wrong and give a
    // misleading reason.
    if (zip.bad()) {
        return "its bytes in the archive are damaged (they do not match their CRC-32, or their "
               "compressed data break off)";
    }
    // The failed read has already consumed part of the entry, so it is opened again to parse the
    // header from its start.
    zip.openEntryAt(holder.entryOffset);
    if (zip.fail()) {
        return "its entry is not where the archive's description puts it";
    }
    PlyReader head(zip, statedBytes(holder));
    if (!head.readHeader()) {
        // Reading the header can itself run into damaged bytes. The nested call then returns at
        // its first test, so the recursion goes one level deep.
        return zip.bad() ? entryProblem(zip, holder) : head.error();
    }
    return "";
}

// Opens the archive without its directory and reads one holder's member at its offset.
template <class H>
bool loadHolder(H& holder, const std::string& path, const std::function<bool(ZipReader&)>& read,
                std::string* why) {
    return lockedLoad(holder.loaded, &holder, [&] {
        // A cloud without an archive path has nothing to read from. This failure and a failed open
        // both leave the reason untouched; it is filled in only once the archive has opened.
        if (path.empty()) {
            return false;
        }
        ZipReader zip;
        if (!zip.open(path, false)) {
            return false;
        }
        zip.openEntryAt(holder.entryOffset);
        if (zip.fail() || !read(zip)) {
            if (why) {
                *why = entryProblem(zip, holder);
            }
            return false;
        }
        // The contents now equal the entry they came from, so the holder alone gives no cause to
        // write the archive again.
        holder.modified = false;
        return true;
    });
}

// Builds the entry name from the camera key, adding the plane only when the cloud uses planes. Key
// (3, 0) gives "p3.ply" without planes and "p3-0.ply" with them, while (3, 1) gives "p3-1.ply".
// Without planes every second part is 0, so the first part alone keeps names distinct.
std::string projectionsEntryName(const PointCloud::ProjectionKey& key, bool planes) {
    std::string name = "p" + std::to_string(key.first);
    if (planes) {
        name += "-" + std::to_string(key.second);
    }
    return name + ".ply";
}

}  // namespace

bool PointCloud::Tracks::load(Tracks& tracks, const std::string& path,
                              const ProgressCallback& progress, std::string* why) {
    return loadHolder(
        tracks, path,
        [&](ZipReader& zip) {
            // The remaining stored bytes are asked for here, inside the callback, because
            // loadHolder has by then opened the entry they refer to.
            return Tracks::readPly(&tracks, progress, zip, zip.storedBytesLeft(),
                                   statedBytes(tracks));
        },
        why);
}

bool PointCloud::Points::load(Points& points, const std::string& path,
                              const ProgressCallback& progress, std::string* why) {
    return loadHolder(
        points, path,
        [&](ZipReader& zip) {
            return Points::readPly(&points, progress, zip, zip.storedBytesLeft(),
                                   statedBytes(points));
        },
        why);
}

bool PointCloud::Projections::load(Projections& projections, const std::string& path,
                                   std::string* why) {
    return loadHolder(
        projections, path,
        [&](ZipReader& zip) {
            return Projections::readPly(&projections, zip, zip.storedBytesLeft(),
                                        statedBytes(projections));
        },
        why);
}

bool PointCloud::preloadTracks(const ProgressCallback& progress) {
    auto h = tracksHandle();
    // A cloud without tracks counts as success, and tracks already loaded are not read again. No
    // reason is collected, so a caller learns only that loading failed.
    return !h || h->loaded || Tracks::load(*h, archivePath(), progress);
}

bool PointCloud::preloadPoints(const ProgressCallback& progress) {
    auto h = pointsHandle();
    return !h || h->loaded || Points::load(*h, archivePath(), progress);
}

bool PointCloud::load(const ProgressCallback& /*progress*/) {
    return lockedLoad(loaded_, this, [this] { return readDescription(); });
}

bool PointCloud::readDescription() {
    ZipReader zip;
    XMLDocument doc(kPointCloudRootName);
    if (!readComponentDocument(archivePath(), kPointCloudRootName, zip, doc)) {
        return false;
    }
    // The setters below would otherwise announce each item while the cloud is half described. The
    // earlier state is kept and put back at the end, so a block set by a caller stays in force.
    const bool wasBlocked = blockNotifications(true);
    for (std::size_t c = 0; c < doc.root->childCount(); ++c) {
        const auto node = doc.root->child(c);
        const std::string entry = node->attribute("path");
        const std::uint64_t count = fromString<unsigned long long>(node->attribute("count", "0"));
        ArchiveEntryRef ref;
        if (node->name == "tracks") {
            // An item whose entry can't be located is skipped, and the rest of the description
            // still loads.
            if (locateItemEntry(zip, entry, ref)) {
                auto h = std::make_shared<Tracks>();
                // Only the count and the entry's place are recorded; no elements are read at this
                // point.
                h->describe(count, ref.entrySize, ref.entryOffset);
                setTracks(h);
            }
        } else if (node->name == "points") {
            // Points elements carrying a group_id are passed over, so they can't replace the
            // cloud's own points.
            if (!node->hasAttribute("group_id") && locateItemEntry(zip, entry, ref)) {
                auto h = std::make_shared<Points>();
                h->describe(count, ref.entrySize, ref.entryOffset);
                setPoints(h);
            }
        } else if (node->name == "projections") {
            // A missing camera_id becomes -1, which drops the element below. A missing plane
            // becomes 0, matching the writer, which leaves the attribute out when every plane is
            // 0.
            const int camera = fromString<int>(node->attribute("camera_id", "-1"));
            const int plane = fromString<int>(node->attribute("plane", "0"));
            if (camera != -1 && locateItemEntry(zip, entry, ref)) {
                auto h = std::make_shared<Projections>();
                h->describe(count, ref.entrySize, ref.entryOffset);
                setProjections(static_cast<EntityKey>(camera), h, plane);
            }
        } else if (node->name == "meta") {
            auto meta = std::make_shared<MetaData>();
            for (const auto& property : node->children("property")) {
                const std::string name = property->attribute("name");
                if (!name.empty()) {
                    meta->setValue(name, property->attribute("value", ""));
                }
            }
            setMeta(meta);
        }
    }
    // Cleared after the setters have run, so that the cloud ends up unmodified whatever they did
    // to the flag.
    modified_ = false;
    blockNotifications(wasBlocked);
    return true;
}

bool PointCloud::writeArchive(const std::string& path, const ProgressCallback& /*progress*/) {
    const std::string own = archivePath();
    // A different path always needs a write, even for an unchanged cloud. For the same path, a
    // change to the cloud itself or to a loaded holder is needed.
    bool needed = path != own || modified_;
    if (!needed && loaded_) {
        MutexLocker lock(mutex());
        needed = (tracks_ && tracks_->loaded && tracks_->modified) ||
                 (points_ && points_->loaded && points_->modified);
        for (const auto& [key, holder] : projections_) {
            needed = needed || (holder->loaded && holder->modified);
        }
    }
    if (!needed) {
        return true;
    }
    // Writing a cloud whose description was never read would write an empty archive.
    if (!loaded_ && !load(ProgressCallback())) {
        return false;
    }

    // Notes what was put into each entry as it was written. The description takes its names and
    // counts from here, and the rebinding afterwards uses the same names to find the entries.
    struct Written {
        std::string name;
        std::uint64_t count = 0;
        ProjectionKey key;
    };
    bool haveTracks = false;
    bool havePoints = false;
    std::vector<Written> projectionEntries;
    Written tracksEntry;
    Written pointsEntry;
    const ProgressCallback silent;
    ZipWriter writer;
    const bool written = writeComponentArchive(path, 0, writer, [&](ZipWriter& zip) {
        // The local shared pointer keeps this holder alive while it is being written, even if the
        // cloud's tracks are replaced meanwhile.
        if (auto t = tracks()) {
            zip.beginEntry(kTracksEntry, false);
            if (!Tracks::writePly(t.get(), silent, zip) || !zip.good()) {
                return false;
            }
            haveTracks = true;
            tracksEntry = {kTracksEntry, t->elementCount(), {}};
        }
        if (auto p = points()) {
            zip.beginEntry(kPointsEntry, false);
            if (!Points::writePly(p.get(), silent, zip) || !zip.good()) {
                return false;
            }
            havePoints = true;
            pointsEntry = {kPointsEntry, p->elementCount(), {}};
        }
        const ProjectionKeys keys = projectionKeys();
        // Settled over all keys before the first name is made, so one archive uses one naming
        // form: a single nonzero plane gives every projections entry the suffix and every element
        // the plane attribute.
        bool planes = false;
        for (const ProjectionKey& key : keys) {
            planes = planes || key.second != 0;
        }
        for (const ProjectionKey& key : keys) {
            auto h = projections(key.first, key.second, false);
            if (!h) {
                continue;  // removed meanwhile
            }
            Written w{projectionsEntryName(key, planes), h->elementCount(), key};
            zip.beginEntry(w.name, false);
            if (!Projections::writePly(h.get(), zip) || !zip.good()) {
                return false;
            }
            projectionEntries.push_back(std::move(w));
        }
        // Built after the entries, so it lists only those that were written; projections removed
        // along the way don't appear.
        XMLDocument doc = newComponentDocument(kPointCloudRootName);
        if (haveTracks) {
            auto e = doc.root->addChild("tracks");
            e->setAttribute("path", tracksEntry.name);
            e->setAttribute("count", toString(static_cast<unsigned long long>(tracksEntry.count)));
        }
        if (havePoints) {
            auto e = doc.root->addChild("points");
            e->setAttribute("path", pointsEntry.name);
            e->setAttribute("count", toString(static_cast<unsigned long long>(pointsEntry.count)));
        }
        for (const Written& w : projectionEntries) {
            auto e = doc.root->addChild("projections");
            e->setAttribute("camera_id", toString(static_cast<int>(w.key.first)));
            if (planes) {
                e->setAttribute("plane", toString(w.key.second));
            }
            e->setAttribute("path", w.name);
            e->setAttribute("count", toString(static_cast<unsigned long long>(w.count)));
        }
        const auto m = meta();
        if (m && m->size() > 0) {
            auto e = doc.root->addChild("meta");
            for (const auto& [key, value] : *m) {
                auto p = e->addChild("property");
                p->setAttribute("name", key);
                p->setAttribute("value", value);
            }
        }
        return writeComponentDocument(zip, doc);
    });
    if (!written) {
        return false;
    }

    // Point the holders now installed at their entries of the new archive; a save given up
    // points them back, and leaves the cloud to be written again.
    MutexLocker lock(mutex());
    std::vector<std::function<void()>> restores;
    // Copies the entry place and modified flag by value, before rebind overwrites them. The
    // captured shared pointer keeps the holder alive until the undo is dropped.
    auto keep = [&](auto holder) {
        if (holder) {
            restores.push_back([holder, size = holder->entrySize, offset = holder->entryOffset,
                                modified = holder->modified] {
                holder->entrySize = size;
                holder->entryOffset = offset;
                holder->modified = modified;
            });
        }
    };
    keep(tracks_);
    keep(points_);
    for (const auto& entry : projections_) {
        keep(entry.second);
    }
    // Holds the cloud weakly, so a pending undo neither keeps it alive nor touches it once it is
    // gone. After a save from "a" to "b" is undone, the path is "a" again and the modified flag is
    // set, so the next write to "a" is not skipped as unneeded.
    recordSaveUndo(path, [weak = weak_from_this(), before = path_, restores] {
        if (const auto cloud = weak.lock()) {
            MutexLocker relock(cloud->mutex());
            for (const auto& restore : restores) {
                restore();
            }
            cloud->path_ = before;
            cloud->modified_ = true;
        }
    });
    auto rebind = [&](auto* holder, const std::string& name) {
        std::uint64_t size = 0;
        std::uint64_t offset = 0;
        // A holder gets its new place and loses its modified flag only if the writer finds the
        // entry; otherwise all three fields stay as they were.
        if (holder && writer.locateEntry(name, size, offset)) {
            holder->entrySize = size;
            holder->entryOffset = offset;
            holder->modified = false;
        }
    };
    if (haveTracks) {
        rebind(tracks_.get(), tracksEntry.name);
    }
    if (havePoints) {
        rebind(points_.get(), pointsEntry.name);
    }
    for (const Written& w : projectionEntries) {
        auto it = projections_.find(w.key);
        // Projections removed since their entry was written have no holder left to rebind.
        if (it != projections_.end()) {
            rebind(it->second.get(), w.name);
        }
    }
    // Changed under the same lock as the offsets, since an offset from one archive means nothing
    // in another.
    path_ = path;
    modified_ = false;
    return true;
}

std::shared_ptr<FrameComponent> PointCloud::save(const std::string& path,
                                                 const ProgressCallback& /*progress*/) const {
    return saveCloud(path);
}

std::shared_ptr<PointCloud> PointCloud::saveCloud(const std::string& path) const {
    // The write goes through a copy because it changes the path, the modified flag and the holder
    // places, which this const method can't do to its own cloud. The caller gets the copy bound to
    // the new path, or null if writing failed.
    std::shared_ptr<PointCloud> copy = copyCloud();
    if (!copy->writeArchive(path, ProgressCallback())) {
        return nullptr;
    }
    return copy;
}

}  // namespace orb
