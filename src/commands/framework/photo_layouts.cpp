/*
 * Turns the loaded files of an add job into the list of layouts the user can choose from, without
 * touching any chunk. A table of planes is made once from the job, and each builder arranges
 * copies of those planes into chunks, cameras, frames and bands. Which builders run depends on
 * three things: whether some file has several pages, whether there are several folders, and
 * whether the first folder has a name. The rig layout also needs matching rig tags. The order of
 * the list matters, as a choice is made by its index. The builders take the first page of a file
 * without checking, so files without pages must be turned away before they run.
 */
#include "commands/framework/photo_layouts.h"

#include <QCoreApplication>
#include <algorithm>
#include <map>

#include "document/photos/exif_metadata.h"
#include "document/photos/meta_data.h"
#include "foundation/utf8.h"

namespace orb {

namespace {

// Rig index of a file without rig tags; it keeps the rig layout from being proposed.
constexpr int kNoRigTags = -2;
// Rig index of a file with a rig name but no camera index.
constexpr const char* kRigIndexMissing = "-1";

// The planes of every page of every loaded file, made once: the proposals copy planes, which
// share their headers.
struct PlaneTable {
    // planes[g][f][p]: page p of file f of group g.
    std::vector<std::vector<std::vector<PhotoPlane>>> planes;

    // Keeps the indices of the job, with an entry even for an empty group or a file without pages.
    // The builders rely on this when they take the folder name from job.groups[g] for planes[g].
    explicit PlaneTable(const AddPhotosJob& job) {
        for (const PhotoGroup& group : job.groups) {
            auto& files = planes.emplace_back();
            for (const PhotoFile& file : group.files) {
                auto& pages = files.emplace_back();
                for (std::size_t p = 0; p < file.pages.size(); ++p) {
                    pages.push_back(makePhotoPlane(file, static_cast<int>(p)));
                }
            }
        }
    }
};

// The context must be the same as in the QT_TRANSLATE_NOOP marks of the callers, or the
// translation isn't found and the English text is shown.
QString layoutLabel(const char* text) {
    return QCoreApplication::translate("AddPhotosDialog", text);
}

std::string label(const PhotoPlane& plane) {
    return fileLabel(plane.path, plane.page);
}

// The starting point for the builders that grow a camera: they add bands to the planes of its one
// frame, or further frames after it.
CameraPlan singleFrameCamera(const PhotoPlane& plane) {
    return {label(plane), {FramePlan{{plane}}}};
}

// The largest count of `count(item)` over the items.
template <class Items, class Count>
std::size_t largest(const Items& items, Count count) {
    // Stays 0 when there are no items. The count must return std::size_t, as std::max takes two
    // values of one type.
    std::size_t n = 0;
    for (const auto& item : items) {
        n = std::max(n, count(item));
    }
    return n;
}

// --- Multi-page files ---

PhotoLayout chunkPerMultilayerFile(const PlaneTable& table) {
    PhotoLayout layout{
        layoutLabel(QT_TRANSLATE_NOOP("AddPhotosDialog", "Create chunk from each multilayer file")),
        {}};
    for (const auto& files : table.planes) {
        for (const auto& pages : files) {
            // The chunk is named after the file's first page. A file with four pages gives a chunk
            // of four cameras, and a single-page file among them a chunk of one.
            ChunkPlan chunk{label(pages.front()), {}};
            for (const PhotoPlane& plane : pages) {
                chunk.cameras.push_back(singleFrameCamera(plane));
            }
            layout.chunks.push_back(std::move(chunk));
        }
    }
    return layout;
}

PhotoLayout filesAsMultispectralCameras(const AddPhotosJob& job, const PlaneTable& table) {
    PhotoLayout layout{
        layoutLabel(QT_TRANSLATE_NOOP("AddPhotosDialog",
                                      "Create multispectral cameras from files as cameras")),
        {}};
    for (std::size_t g = 0; g < table.planes.size(); ++g) {
        ChunkPlan chunk{job.groups[g].folderName, {}};
        for (const auto& pages : table.planes[g]) {
            // All pages go into one frame as its planes, so a file of five pages becomes one
            // camera with five bands.
            chunk.cameras.push_back({label(pages.front()), {FramePlan{pages}}});
        }
        layout.chunks.push_back(std::move(chunk));
    }
    return layout;
}

PhotoLayout filesAsMultiframeCameras(const AddPhotosJob& job, const PlaneTable& table,
                                     bool severalFolders) {
    PhotoLayout layout{
        severalFolders ? layoutLabel(QT_TRANSLATE_NOOP(
                             "AddPhotosDialog",
                             "Create multiframe chunk from each folder with files as cameras"))
                       : layoutLabel(QT_TRANSLATE_NOOP(
                             "AddPhotosDialog", "Create multiframe cameras from files as cameras")),
        {}};
    for (std::size_t g = 0; g < table.planes.size(); ++g) {
        ChunkPlan chunk{job.groups[g].folderName, {}};
        for (const auto& pages : table.planes[g]) {
            CameraPlan camera{label(pages.front()), {}};
            for (const PhotoPlane& plane : pages) {
                // Each page becomes a frame of its own, so files of different length are fine
                // here: two and five pages give cameras with two and five frames.
                camera.frames.push_back({{plane}});
            }
            chunk.cameras.push_back(std::move(camera));
        }
        layout.chunks.push_back(std::move(chunk));
    }
    return layout;
}

// The other way round from filesAsMultiframeCameras: page k of every file belongs to camera k, and
// each file is one frame. Three files of four pages give four cameras with three frames.
PhotoLayout filesAsFrames(const AddPhotosJob& job, const PlaneTable& table, bool severalFolders) {
    PhotoLayout layout{
        severalFolders ? layoutLabel(QT_TRANSLATE_NOOP(
                             "AddPhotosDialog",
                             "Create multiframe chunk from each folder with files as frames"))
                       : layoutLabel(QT_TRANSLATE_NOOP(
                             "AddPhotosDialog", "Create multiframe cameras from files as frames")),
        {}};
    for (std::size_t g = 0; g < table.planes.size(); ++g) {
        ChunkPlan chunk{job.groups[g].folderName, {}};
        const auto& files = table.planes[g];
        // Taken for each folder by itself, so folders may differ in page count. An empty folder
        // gives 0 and a chunk without cameras.
        const std::size_t n = largest(files, [](const auto& pages) { return pages.size(); });
        for (const auto& pages : files) {
            // A file with fewer pages can't fill a frame for all cameras, and pages[k] below would
            // run past its end.
            if (pages.size() != n) {
                continue;  // left out of this proposal only
            }
            // The first file with the full page count creates the cameras and names them. The
            // later ones only add a frame to each.
            if (chunk.cameras.empty()) {
                for (const PhotoPlane& plane : pages) {
                    chunk.cameras.push_back(singleFrameCamera(plane));
                }
                continue;
            }
            for (std::size_t k = 0; k < n; ++k) {
                chunk.cameras[k].frames.push_back({{pages[k]}});
            }
        }
        layout.chunks.push_back(std::move(chunk));
    }
    return layout;
}

// --- Single-page files ---

PhotoLayout cameraPerFile(const PlaneTable& table) {
    PhotoLayout layout{
        layoutLabel(QT_TRANSLATE_NOOP("AddPhotosDialog", "Create camera from each file")), {}};
    // The files of all folders go into this one chunk, so it gets no folder's name.
    ChunkPlan chunk;
    for (const auto& files : table.planes) {
        for (const auto& pages : files) {
            // The first page is the whole file here: this builder is used when no file has more
            // than one page.
            chunk.cameras.push_back(singleFrameCamera(pages.front()));
        }
    }
    layout.chunks.push_back(std::move(chunk));
    return layout;
}

PhotoLayout chunkPerFolder(const AddPhotosJob& job, const PlaneTable& table) {
    PhotoLayout layout{
        layoutLabel(QT_TRANSLATE_NOOP("AddPhotosDialog", "Create chunk from each folder")), {}};
    for (std::size_t g = 0; g < table.planes.size(); ++g) {
        // A folder without files still gets its chunk, which then has no cameras.
        ChunkPlan chunk{job.groups[g].folderName, {}};
        for (const auto& pages : table.planes[g]) {
            chunk.cameras.push_back(singleFrameCamera(pages.front()));
        }
        layout.chunks.push_back(std::move(chunk));
    }
    return layout;
}

// The rig index of a file from the metadata of its first page.
int rigIndex(const PhotoFile& file) {
    MetaData meta;
    readExifMetadata(meta, file.pages.front().tags);
    // Either tag makes the file part of a rig. With a name but no index it is filed under -1,
    // apart from the -2 that rules the rig layout out.
    if (!meta.contains("Pix4D/RigCameraIndex") && !meta.contains("Pix4D/RigName")) {
        return kNoRigTags;
    }
    return stringToInt(meta.value("Pix4D/RigCameraIndex", kRigIndexMissing));
}

// The rig layout, or false when some file has no rig tags or the rig cameras differ in count.
bool rigLayout(const AddPhotosJob& job, const PlaneTable& table, PhotoLayout& layout) {
    // The ascending order also becomes the order of the bands in each camera.
    std::map<int, std::vector<PhotoPlane>> rigs;  // ascending rig index
    for (std::size_t g = 0; g < job.groups.size(); ++g) {
        for (std::size_t f = 0; f < job.groups[g].files.size(); ++f) {
            rigs[rigIndex(job.groups[g].files[f])].push_back(table.planes[g][f].front());
        }
    }
    // One file without rig tags is enough to drop the proposal, as it would have no place among
    // the bands.
    if (rigs.count(kNoRigTags) != 0) {
        return false;
    }
    // There is at least one entry: buildPhotoLayouts returns early when the job has no files.
    const std::size_t length = rigs.begin()->second.size();
    for (auto& [index, planes] : rigs) {
        if (planes.size() != length) {
            return false;
        }
        // Camera m is put together from entry m of every list, so all lists have to be in the same
        // order. The whole path is compared, folder included.
        std::stable_sort(planes.begin(), planes.end(),
                         [](const PhotoPlane& a, const PhotoPlane& b) {
                             return naturalCompare(a.path.c_str(), b.path.c_str()) < 0;
                         });
    }
    // The layout is filled in only after all checks, so it is left untouched when the result is
    // false.
    layout.label = layoutLabel(
        QT_TRANSLATE_NOOP("AddPhotosDialog", "Create multispectral cameras from files as bands"));
    ChunkPlan chunk;
    for (const auto& [index, planes] : rigs) {
        for (std::size_t m = 0; m < planes.size(); ++m) {
            // The first rig index creates the cameras, and every later one adds a band to each.
            // Two indices with three files each give three cameras of two bands. The equal lengths
            // checked above keep m within the cameras.
            if (m == chunk.cameras.size()) {
                chunk.cameras.push_back(singleFrameCamera(planes[m]));
            } else {
                chunk.cameras[m].frames.front().planes.push_back(planes[m]);
            }
        }
    }
    layout.chunks = {std::move(chunk)};
    return true;
}

// Camera i from file i of every folder with the most files: as bands of its one frame, or as
// its frames.
PhotoLayout foldersAcrossCameras(const PlaneTable& table, bool asBands) {
    PhotoLayout layout{
        asBands ? layoutLabel(QT_TRANSLATE_NOOP(
                      "AddPhotosDialog", "Create multispectral cameras from folders as bands"))
                : layoutLabel(QT_TRANSLATE_NOOP(
                      "AddPhotosDialog", "Create multiframe cameras from folders as frames")),
        {}};
    // Folders of 2, 2 and 3 files give 3, so only the last takes part: three cameras with one
    // frame of one band each.
    const std::size_t n = largest(table.planes, [](const auto& files) { return files.size(); });
    ChunkPlan chunk;
    for (const auto& files : table.planes) {
        if (files.size() != n) {
            continue;  // left out of this proposal only
        }
        for (std::size_t i = 0; i < n; ++i) {
            // Files are matched by their position in the folder, not by name, so the order of the
            // files in the job decides which belong together.
            const PhotoPlane& plane = files[i].front();
            // True for the first folder that takes part, which creates and names the cameras. For
            // later folders i is always below the camera count.
            if (i == chunk.cameras.size()) {
                chunk.cameras.push_back(singleFrameCamera(plane));
            } else if (asBands) {
                chunk.cameras[i].frames.front().planes.push_back(plane);
            } else {
                chunk.cameras[i].frames.push_back({{plane}});
            }
        }
    }
    layout.chunks.push_back(std::move(chunk));
    return layout;
}

PhotoLayout foldersAsMultiframeCameras(const AddPhotosJob& job, const PlaneTable& table) {
    PhotoLayout layout{layoutLabel(QT_TRANSLATE_NOOP(
                           "AddPhotosDialog", "Create multiframe cameras from folders as cameras")),
                       {}};
    ChunkPlan chunk;
    for (std::size_t g = 0; g < table.planes.size(); ++g) {
        CameraPlan camera{job.groups[g].folderName, {}};
        for (const auto& pages : table.planes[g]) {
            // Frames follow the order of the files. Folders may differ in length, and then their
            // cameras have different numbers of frames.
            camera.frames.push_back({{pages.front()}});
        }
        chunk.cameras.push_back(std::move(camera));
    }
    layout.chunks.push_back(std::move(chunk));
    return layout;
}

}  // namespace

std::vector<PhotoLayout> buildPhotoLayouts(const AddPhotosJob& job) {
    std::vector<PhotoLayout> layouts;
    // Made before the checks below, which is fine for files without pages: they just get an empty
    // list of planes.
    const PlaneTable table(job);
    bool anyFile = false;
    bool multiPage = false;
    for (const PhotoGroup& group : job.groups) {
        for (const PhotoFile& file : group.files) {
            if (file.pages.empty()) {
                // The list is still empty here, so one file without pages withholds all proposals,
                // not just its own.
                return layouts;  // not loaded: nothing to propose
            }
            anyFile = true;
            // A single file with two or more pages moves the whole job to the multi-page
            // proposals, and the single-page files take part as files of one page.
            multiPage = multiPage || file.pages.size() >= 2;
        }
    }
    if (!anyFile) {
        return layouts;
    }
    const bool severalFolders = job.groups.size() >= 2;
    if (multiPage) {
        if (!severalFolders) {
            layouts.push_back(chunkPerMultilayerFile(table));
        }
        layouts.push_back(filesAsMultispectralCameras(job, table));
        layouts.push_back(filesAsMultiframeCameras(job, table, severalFolders));
        layouts.push_back(filesAsFrames(job, table, severalFolders));
        return layouts;
    }
    layouts.push_back(cameraPerFile(table));
    if (severalFolders) {
        layouts.push_back(chunkPerFolder(job, table));
    }
    // rig lives only for this if, and is moved into the list when rigLayout has filled it.
    if (PhotoLayout rig; rigLayout(job, table, rig)) {
        layouts.push_back(std::move(rig));
    }
    if (severalFolders) {
        layouts.push_back(foldersAcrossCameras(table, true));
    }
    // Only the first group's name is looked at. Without one there would be nothing to name the
    // camera after, as with loose files in an unnamed group.
    if (!job.groups.front().folderName.empty()) {
        layouts.push_back(foldersAsMultiframeCameras(job, table));
    }
    if (severalFolders) {
        // The same matching across folders as for the bands, offered last with the files as
        // frames.
        layouts.push_back(foldersAcrossCameras(table, false));
    }
    return layouts;
}

}  // namespace orb
