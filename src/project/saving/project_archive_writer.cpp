// Saving: the document XML built in memory, then doc.xml and the queued entries written in a
// fixed order, with progress by the estimated size of every entry.
#include "project/saving/project_archive_writer.h"

#include <algorithm>
#include <iomanip>
#include <locale>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include "document/components/depth_maps.h"
#include "document/components/masks.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/components/point_cloud_ply.h"
#include "document/components/texture.h"
#include "document/components/thumbnails.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_component.h"
#include "formats/zip/zip_reader.h"
#include "formats/zip/zip_string_io.h"
#include "formats/zip/zip_writer.h"
#include "foundation/file_utils.h"
#include "foundation/log.h"
#include "foundation/typed_image.h"
#include "foundation/utf8.h"
#include "image/processing/polygon_fill.h"
#include "numeric/polyline_simplify.h"
#include "project/archive/save_journal.h"
#include "project/loading/workspace.h"
#include "project/saving/dense_cloud_entries.h"

namespace orb {

namespace {

template <class Holder>
std::uint64_t byteSize(const std::shared_ptr<Holder>& holder) {
    return holder
               ? holder->elements.size() * sizeof(typename decltype(holder->elements)::value_type)
               : 0;
}

// The progress weight of a contour entry, whose size is known only once traced.
constexpr std::uint64_t kContourEstimate = 10000;
// Contours are simplified to this tolerance, in pixels.
constexpr float kContourTolerance = 0.01f;

bool isContourEntry(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot != std::string::npos && name.compare(dot, std::string::npos, ".contour") == 0;
}

// The boundaries of the mask's pixels of value 255, simplified.
std::vector<std::vector<vector2<float>>> maskContours(const Mask& mask) {
    typed_image<unsigned char> image = mask.image();
    if (image.width == 0 || image.height == 0) {
        return {};
    }
    std::vector<unsigned char> buffer(image.width * image.height);
    for (std::size_t y = 0; y < image.height; ++y) {
        for (std::size_t x = 0; x < image.width; ++x) {
            buffer[y * image.width + x] = image.at(x, y, 0) == 255 ? 255 : 0;
        }
    }
    PolygonRings rings;
    traceContours(buffer.data(), image.width, int(image.width), int(image.height), rings, 0);
    return simplifyPolyline(rings, kContourTolerance);
}

// Reports progress over the whole save: written and total in estimated bytes.
class SaveProgress {
  public:
    SaveProgress(const ProgressCallback& callback, std::uint64_t total)
        : callback_(callback), total_(total == 0 ? 1 : total) {}
    void add(std::uint64_t bytes) {
        written_ += bytes;
        report();
    }
    void report() const { callback_.setProgress(100.0 * double(written_) / double(total_)); }
    // An adaptor that maps 0..100 of an entry writer onto [written, written + bytes].
    ProgressAdaptor entry(std::uint64_t bytes) const {
        return ProgressAdaptor(callback_, 100.0 * double(written_) / double(total_),
                               100.0 * double(written_ + bytes) / double(total_));
    }

  private:
    const ProgressCallback& callback_;
    std::uint64_t total_;
    std::uint64_t written_ = 0;
};

// The merged cloud of every frame of the chunk (the layout before "1.1.0") with one frame index
// per track.
std::shared_ptr<PointCloud> mergedCloud(const Chunk& chunk, std::vector<std::uint32_t>& frames) {
    auto merged = std::make_shared<PointCloud>();
    merged->setPoints(std::make_shared<PointCloud::Points>());
    const std::size_t count = chunk.frameCount();
    for (std::size_t i = 0; i < count; ++i) {
        const auto frame = chunk.frameAt(i);
        const auto cloud = frame ? frame->pointCloud() : nullptr;
        if (!cloud) {
            continue;
        }
        const std::uint64_t tracks = cloud->trackCount();
        merged->append(cloud, Matrix4x4::identity());
        frames.insert(frames.end(), tracks, static_cast<std::uint32_t>(i));
    }
    return merged;
}

// Removes a temporary folder when the scope ends, however it ends.
class TemporaryFolder {
  public:
    explicit TemporaryFolder(std::string path) : path_(std::move(path)) {}
    ~TemporaryFolder() {
        if (!path_.empty()) {
            (void)removeDirectoryTree(path_);  // a leftover folder is reported by the call
        }
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// The model's mesh as a deflated PLY entry: the model writes its own archive into a temporary
// folder beside the target, and that archive's mesh entry is copied over in blocks.
// Fails: false when any step fails (the model writes no mesh of vertices without faces).
bool writeMeshEntry(const MeshModel& model, const std::string& archivePath, const std::string& name,
                    ZipWriter& zip, const ProgressCallback& progress) {
    const TemporaryFolder folder(
        makeUniqueDirectory(directoryName(archivePath) + "/" + baseName(archivePath) + ".model"));
    if (folder.path().empty()) {
        return false;
    }
    const std::string modelPath = folder.path() + "/model.zip";
    if (!model.writeArchiveFile(modelPath, progress)) {
        return false;
    }
    ZipReader reader;
    std::uint64_t size = 0;
    std::uint64_t position = 0;
    if (!reader.open(modelPath) || !reader.locateEntry(MeshModel::kMeshEntry, size, position) ||
        !reader.openEntry(MeshModel::kMeshEntry)) {
        return false;
    }
    std::ostream& out = zip.beginEntry(name, true);
    std::vector<char> block(1 << 16);
    while (size > 0) {
        const auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(size, block.size()));
        if (!reader.read(block.data(), n) || !out.write(block.data(), n)) {
            return false;
        }
        size -= static_cast<std::uint64_t>(n);
    }
    return bool(out);
}

}  // namespace

bool ProjectArchiveWriter::writeContourText(
    const std::vector<std::vector<vector2<float>>>& polylines, std::ostream& out) {
    if (out.bad()) {
        return false;
    }
    out.imbue(std::locale::classic());
    out << std::fixed << std::setprecision(1);
    out << polylines.size() << '\n';
    for (const auto& polyline : polylines) {
        out << polyline.size() << '\n';
        for (const auto& point : polyline) {
            out << point.x << ' ' << point.y << '\n';
        }
    }
    return true;
}

namespace {

// The progress weight of every entry to write, by entry name.
using Estimates = std::map<std::string, std::uint64_t>;

// The tie point entries of one queued set: a frame's cloud, or the clouds of every frame of the
// chunk summed into the merged entries.
void estimateTiePoints(const ProjectArchiveWriter::TiePointEntry& entry, Estimates& estimate) {
    if (entry.frame) {
        const auto cloud = entry.frame->pointCloud();
        if (!cloud) {
            return;
        }
        if (!entry.pointsEntry.empty()) {
            estimate[entry.pointsEntry] = byteSize(cloud->points());
        }
        if (!entry.tracksEntry.empty()) {
            estimate[entry.tracksEntry] = byteSize(cloud->tracks());
        }
        for (const auto& [key, name] : entry.projectionEntries) {
            estimate[name] = byteSize(cloud->projections(key.first, key.second));
        }
    } else if (entry.chunk) {
        const std::size_t count = entry.chunk->frameCount();
        for (std::size_t i = 0; i < count; ++i) {
            const auto frame = entry.chunk->frameAt(i);
            const auto cloud = frame ? frame->pointCloud() : nullptr;
            if (!cloud) {
                continue;
            }
            if (!entry.pointsEntry.empty()) {
                estimate[entry.pointsEntry] += byteSize(cloud->points());
            }
            for (const auto& [key, name] : entry.projectionEntries) {
                if (cloud->hasProjections(key.first, key.second)) {
                    estimate[name] += byteSize(cloud->projections(key.first, key.second));
                }
            }
        }
    }
}

// Every queued entry's estimate, doc.xml (of `docBytes`) included.
Estimates estimateEntries(const ProjectArchiveWriter& writer, std::uint64_t docBytes) {
    Estimates estimate;
    estimate["doc.xml"] = docBytes;
    for (const auto& [mask, name] : writer.maskEntries) {
        estimate[name] = isContourEntry(name) ? kContourEstimate : mask->data.size();
    }
    for (const auto& entry : writer.tiePointEntries) {
        estimateTiePoints(entry, estimate);
    }
    for (const auto& [depth, name] : writer.depthMapEntries) {
        estimate[name] = depth->imageData.size();
    }
    for (const auto& [thumbnail, name] : writer.thumbnailEntries) {
        estimate[name] = thumbnail->data.size();
    }
    const DenseCloudEntryWriters& dense = denseCloudEntryWriters();
    for (const auto& entry : writer.denseCloudEntries) {
        const std::size_t tiles = dense.tileCount(*entry.cloud);
        for (std::size_t k = 0; k < tiles && k < entry.tileEntries.size(); ++k) {
            estimate[entry.tileEntries[k]] = dense.tileWeight(*entry.cloud, k);
        }
    }
    for (const auto& entry : writer.modelEntries) {
        const auto model = entry.frame ? entry.frame->model() : nullptr;
        if (!model) {
            continue;
        }
        const auto mesh = model->mesh();
        estimate[entry.modelEntry] = 15 * mesh->vertices.size() + 36 * mesh->faces.size();
        for (const auto& [id, name] : entry.textureEntries) {
            const auto texture = model->textureById(id);
            estimate[name] = texture ? texture->imageData.size() : 0;
        }
    }
    for (const auto& [name, text] : writer.shapesEntries) {
        estimate[name] = text.size();
    }
    return estimate;
}

// Encoded images are copied as stored entries, never recompressed; contours are traced.
bool writeMaskEntries(const ProjectArchiveWriter& writer, ZipWriter& zip, SaveProgress& report,
                      Estimates& estimate) {
    for (const auto& [mask, name] : writer.maskEntries) {
        if (isContourEntry(name)) {
            // Formatted apart, so that the archive stream keeps its own number format.
            std::ostringstream contour;
            if (!ProjectArchiveWriter::writeContourText(maskContours(*mask), contour) ||
                !writeString(zip.beginEntry(name, true), contour.str())) {
                return false;
            }
        } else if (!writeString(zip.beginEntry(name, false), mask->data)) {
            return false;
        }
        report.add(estimate[name]);
    }
    return true;
}

// The tracks, points and projections entries of one queued set.
bool writeTiePointEntry(const ProjectArchiveWriter::TiePointEntry& entry, ZipWriter& zip,
                        SaveProgress& report, Estimates& estimate) {
    std::shared_ptr<PointCloud> cloud;
    std::vector<std::uint32_t> frames;
    if (entry.frame) {
        cloud = entry.frame->pointCloud();
    } else if (entry.chunk) {
        cloud = mergedCloud(*entry.chunk, frames);
    }
    if (!cloud) {
        return true;  // the frame's cloud went away after the XML was built
    }
    if (!entry.tracksEntry.empty()) {
        const std::uint64_t bytes = estimate[entry.tracksEntry];
        if (const auto tracks = cloud->tracks()) {
            const ProgressAdaptor adaptor = report.entry(bytes);
            if (!PointCloud::Tracks::writePly(tracks.get(), adaptor,
                                              zip.beginEntry(entry.tracksEntry, true))) {
                return false;
            }
        }
        report.add(bytes);
    }
    if (!entry.pointsEntry.empty()) {
        const std::uint64_t bytes = estimate[entry.pointsEntry];
        if (const auto points = cloud->points()) {
            const ProgressAdaptor adaptor = report.entry(bytes);
            std::ostream& out = zip.beginEntry(entry.pointsEntry, true);
            const bool written =
                entry.tracksEntry.empty()
                    ? writeTiePointsPly(cloud, adaptor, out, frames.empty() ? nullptr : &frames)
                    : PointCloud::Points::writePly(points.get(), adaptor, out);
            if (!written) {
                return false;
            }
        }
        report.add(bytes);
    }
    for (const auto& [key, name] : entry.projectionEntries) {
        if (name.empty() || !cloud->hasProjections(key.first, key.second)) {
            continue;
        }
        const auto projections = cloud->projections(key.first, key.second);
        if (!PointCloud::Projections::writePly(projections.get(), zip.beginEntry(name, true))) {
            return false;
        }
        report.add(estimate[name]);
    }
    return true;
}

bool writeTiePointEntries(const ProjectArchiveWriter& writer, ZipWriter& zip, SaveProgress& report,
                          Estimates& estimate) {
    for (const auto& entry : writer.tiePointEntries) {
        if (!writeTiePointEntry(entry, zip, report, estimate)) {
            return false;
        }
    }
    return true;
}

// Depth maps and thumbnails: their encoded bytes as stored entries, never recompressed.
bool writeImageEntries(const ProjectArchiveWriter& writer, ZipWriter& zip, SaveProgress& report,
                       Estimates& estimate) {
    for (const auto& [depth, name] : writer.depthMapEntries) {
        if (!writeString(zip.beginEntry(name, false), depth->imageData)) {
            return false;
        }
        report.add(estimate[name]);
    }
    for (const auto& [thumbnail, name] : writer.thumbnailEntries) {
        if (!writeString(zip.beginEntry(name, false), thumbnail->data)) {
            return false;
        }
        report.add(estimate[name]);
    }
    return true;
}

// Each dense cloud's tiles as deflated entries: node files in "1.2.0", octree stores before,
// which keep neither points marked removed nor two points of one voxel (the log says how many
// points of each cloud were left out).
bool writeDenseCloudEntries(const ProjectArchiveWriter& writer, ZipWriter& zip,
                            SaveProgress& report, Estimates& estimate) {
    const DenseCloudEntryWriters& dense = denseCloudEntryWriters();
    const bool nodeFiles = writer.atLeast("1.2.0");
    for (const auto& entry : writer.denseCloudEntries) {
        const DenseCloudSlot& cloud = *entry.cloud;
        DenseCloudPointsLeftOut cloudLeftOut;
        const std::size_t tiles = std::min(dense.tileCount(cloud), entry.tileEntries.size());
        for (std::size_t k = 0; k < tiles; ++k) {
            const std::string& name = entry.tileEntries[k];
            const std::uint64_t bytes = estimate[name];
            const ProgressAdaptor adaptor = report.entry(bytes);
            std::ostream& out = zip.beginEntry(name, true);
            DenseCloudPointsLeftOut leftOut;
            const bool written =
                out.good() && (nodeFiles ? dense.writeNodeFile(cloud, k, out, adaptor)
                                         : dense.writeOctreeStore(cloud, k, out, adaptor, leftOut));
            if (!written || !out.good()) {
                return false;
            }
            cloudLeftOut.removed += leftOut.removed;
            cloudLeftOut.merged += leftOut.merged;
            report.add(bytes);
        }
        if (cloudLeftOut.removed != 0) {
            logOut() << "saving project: " << cloudLeftOut.removed
                     << " removed points of a dense cloud left out (version " << writer.version
                     << " keeps none)" << std::endl;
        }
        if (cloudLeftOut.merged != 0) {
            logOut() << "saving project: " << cloudLeftOut.merged
                     << " points of a dense cloud left out that share their voxel with another "
                        "(version "
                     << writer.version << " keeps one point a voxel)" << std::endl;
        }
    }
    return true;
}

// Each model's mesh, then its texture pages as stored entries.
bool writeModelEntries(const ProjectArchiveWriter& writer, const std::string& archivePath,
                       ZipWriter& zip, SaveProgress& report, Estimates& estimate) {
    for (const auto& entry : writer.modelEntries) {
        const auto model = entry.frame ? entry.frame->model() : nullptr;
        if (!model) {
            continue;  // the model went away after the XML was built
        }
        const std::uint64_t bytes = estimate[entry.modelEntry];
        const ProgressAdaptor adaptor = report.entry(bytes);
        if (!writeMeshEntry(*model, archivePath, entry.modelEntry, zip, adaptor)) {
            return false;
        }
        report.add(bytes);
        for (const auto& [id, name] : entry.textureEntries) {
            const auto texture = model->textureById(id);
            if (!texture || texture->imageData.empty()) {
                continue;
            }
            if (!writeString(zip.beginEntry(name, false), texture->imageData)) {
                return false;
            }
            report.add(estimate[name]);
        }
    }
    return true;
}

// Each frame's shapes document as a deflated entry.
bool writeShapesEntries(const ProjectArchiveWriter& writer, ZipWriter& zip, SaveProgress& report,
                        Estimates& estimate) {
    for (const auto& [name, text] : writer.shapesEntries) {
        if (!writeString(zip.beginEntry(name, true), text)) {
            return false;
        }
        report.add(estimate[name]);
    }
    return true;
}

}  // namespace

bool ProjectArchiveWriter::save(Workspace& workspace, const std::string& file,
                                const ProgressCallback& progress) {
    // Photo paths are measured against this one and the model's temporary folder lies beside it:
    // one absolute form, whatever the current folder or the links on the way.
    const std::string path = utf8::resolvedPath(file);
    ZipWriter zip;
    zip.setCompressionLevel(compressionLevel);
    maskEntries.clear();
    depthMapEntries.clear();
    thumbnailEntries.clear();
    tiePointEntries.clear();
    denseCloudEntries.clear();
    modelEntries.clear();
    shapesEntries.clear();
    maskCounter = tracksCounter = projectionsCounter = pointsCounter = 0;
    depthMapCounter = thumbnailCounter = denseCloudCounter = modelCounter = shapesCounter = 0;

    XMLDocument doc("document");
    doc.root->setAttribute("version", version);
    writeChunks(*doc.root, workspace, path);  // what it refuses, it refuses before any file
    const std::string text = doc.toString();

    Estimates estimate = estimateEntries(*this, text.size());
    std::uint64_t total = 0;
    for (const auto& item : estimate) {
        total += item.second;
    }
    SaveProgress report(progress, total);

    removeStaleTemporaries(path);  // what a killed save of this file left beside it
    if (!zip.open(path)) {
        return false;
    }
    if (!writeString(zip.beginEntry("doc.xml", true), text)) {
        return false;
    }
    report.add(estimate["doc.xml"]);
    // The queued entries in their fixed order (see the class comment).
    if (!writeMaskEntries(*this, zip, report, estimate) ||
        !writeTiePointEntries(*this, zip, report, estimate) ||
        !writeImageEntries(*this, zip, report, estimate) ||
        !writeDenseCloudEntries(*this, zip, report, estimate) ||
        !writeModelEntries(*this, path, zip, report, estimate) ||
        !writeShapesEntries(*this, zip, report, estimate)) {
        return false;
    }
    if (!zip.close()) {
        return false;
    }
    progress.setProgress(100);
    return true;
}

}  // namespace orb
