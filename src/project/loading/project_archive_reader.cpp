/*
 * Loads a zipped project in a fixed order: doc.xml is parsed, the document is cleared and filled
 * from the XML tree, the queued archive members are read, and chunks of the older forms are
 * inserted last. The section readers never see the archive; they hand member names to the member
 * phase through the pending lists. Chunks inside a "chunks" element go straight into the
 * workspace, while the older top-level forms gather in a separate list first. Size limits derived
 * from the length of doc.xml bound how many frames and entity copies a file can ask for.
 */
#include "project/loading/project_archive_reader.h"
#include "project/loading/internal/orz_failure.h"

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <stdexcept>

#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "formats/zip/xml_entry.h"
#include "formats/zip/zip_reader.h"
#include "foundation/log.h"
#include "foundation/text_form.h"
#include "foundation/utf8.h"
#include "numeric/rotation.h"

namespace orb {

namespace {

// The newest format version this loader reads.
constexpr const char* kNewestVersion = "1.2.0";

using internal::fail;

}  // namespace

OrzDocument::~OrzDocument() = default;

ProjectArchiveReader::ProjectArchiveReader(OrzDocument& document) : workspace(document) {}

void ProjectArchiveReader::load(const std::string& path, const ProgressCallback& progress) {
    ZipReader archive;
    if (!archive.open(path, true)) {
        fail("Invalid project file");
    }
    archiveFile_ = path;
    run(archive, path, progress);
}

void ProjectArchiveReader::loadStream(std::istream& in, const std::string& path,
                                      const ProgressCallback& progress) {
    ZipReader archive;
    if (!archive.openStream(in, true)) {
        fail("Invalid project file");
    }
    // Drops the path that an earlier load() on the same reader may have left, so that this load
    // counts as one from a stream.
    archiveFile_.clear();
    run(archive, path, progress);
}

void ProjectArchiveReader::run(ZipReader& archive, const std::string& path,
                               const ProgressCallback& progress) {
    // Each load starts from empty member queues, whatever an earlier load left.
    pendingMasks.clear();
    pendingPointClouds.clear();
    pendingDepthMaps.clear();
    pendingThumbnails.clear();
    pendingDenseClouds.clear();
    pendingModels.clear();
    pendingShapes.clear();
    depthMapsByFrame_.clear();
    total_ = archive.totalSize();
    const std::uint64_t docSize = archive.entrySize("doc.xml");
    if (docSize == 0) {
        fail("Missing doc.xml file");
    }
    // Parsed as it inflates, within the limits of one XML document: a small archive whose
    // doc.xml states or inflates to a huge text is refused with the limit it passed.
    XMLDocument doc("");
    std::string message;
    switch (readXMLEntry(archive, "doc.xml", doc, XMLLimits(), &message)) {
        case XMLReadStatus::Parsed:
            break;
        case XMLReadStatus::Unreadable:
            fail("Can't read doc.xml file");
        case XMLReadStatus::Malformed:
            fail("Invalid doc.xml file format");
        // The message already names the limit that was passed, so it is thrown as it stands.
        case XMLReadStatus::OverLimit:
            throw std::runtime_error(message);
    }
    // Must be set before readDocument, because frameAt and checkGrowth take their limits from it.
    // The bytes of doc.xml also count as done: with 2000 of 10000 total bytes, progress starts at
    // 20.
    docSize_ = docSize;
    done_ = docSize;

    // From here on a failure leaves the document without its former content; this includes the
    // root and version checks in readDocument.
    workspace.clear();
    // Photo paths were written relative to the archive's real folder: resolve links once here.
    projectPath = utf8::resolvedPath(path);
    readDocument(doc.root);
    // The pending entries hold their own copies of the member names, so the XML tree can be freed
    // before the members are read.
    doc.root.reset();

    if (!workspace.isLoaded()) {
        return;  // unloaded by another thread meanwhile
    }
    if (total_ > 0) {
        progress.setProgress(double(done_) * 100 / double(total_));
    }
    readMembers(archive, progress);
    (void)archive.close();  // every member was checked as it was read
    progress.setProgress(100);
    insertOlderChunks();
}

// Runs after the member phase, so these chunks enter the document with their members already
// attached. Workspace notifications are blocked throughout and put back to their previous state on
// both the normal and the throwing path.
void ProjectArchiveReader::insertOlderChunks() {
    const bool wasBlocked = workspace.blockNotifications(true);
    try {
        for (const auto& chunk : chunks) {
            for (std::size_t i = 0; i < chunk->frameCount(); ++i) {
                const auto frame = chunk->frameAt(i);
                if (frame) {
                    if (const auto cloud = frame->pointCloudNoLoad<PointCloudSlot>()) {
                        cloud->cleanup(ProgressCallback());
                    }
                }
            }
            Region region = chunk->frameBase()->region();
            // Only a region with zero size on all three axes counts as unset; one of size (4, 2,
            // 0) is kept.
            if (region.size.x == 0 && region.size.y == 0 && region.size.z == 0) {
                chunk->resetRegion();
            } else if (determinant3x3(region.rot.data()) < 0) {
                // A negative determinant means the axes form a mirrored frame. Negating a single
                // row flips the sign: diag(1, -1, 1) has determinant -1 and becomes the identity.
                for (int c = 0; c < 3; ++c) {
                    region.rot(1, c) = -region.rot(1, c);
                }
                chunk->setRegion(region);
            }
            if (!workspace.insertChunk(chunk)) {
                fail("Duplicate chunk id");
            }
        }
        if (activeChunk) {
            workspace.setActiveChunk(activeChunk);
        }
    } catch (...) {
        workspace.blockNotifications(wasBlocked);
        throw;
    }
    workspace.blockNotifications(wasBlocked);
}

void ProjectArchiveReader::parseVersion(const std::string& text, int& major, int& minor,
                                        int& patch) {
    // Each part is cut after the next '.'; a part that is missing reads as 0 (so "1.2" is 1.2.0
    // and not 1.2.2, which repeating the last part would give).
    std::size_t pos = 0;
    int* parts[3] = {&major, &minor, &patch};
    for (int i = 0; i < 3; ++i) {
        if (pos == std::string::npos) {
            *parts[i] = 0;
            continue;
        }
        *parts[i] = std::atoi(text.c_str() + pos);
        // For "1.2.0" the start position goes 0, 2, 4 and then npos. After a trailing dot, as in
        // "1.", it points at the terminating null, which atoi reads as 0.
        const std::size_t dot = text.find('.', pos);
        pos = dot == std::string::npos ? std::string::npos : dot + 1;
    }
}

bool ProjectArchiveReader::readMatrix(const Node& element, Matrix4x4& matrix) {
    // A missing element gives false before its text is touched.
    return element && fromString(element->text, matrix);
}

std::shared_ptr<Frame> ProjectArchiveReader::frameAt(const std::shared_ptr<Chunk>& chunk,
                                                     std::uint64_t n) {
    if (!chunk) {
        return nullptr;
    }
    // Tested before the loop, so a huge number is refused without adding a frame. With a doc.xml
    // of 5000 bytes the highest index accepted is 4999.
    if (n >= docSize_ * kFramesPerDocByte) {
        fail("Invalid frame number");
    }
    // Fills every gap up to n: asking for frame 3 of a chunk with one frame adds three. The growth
    // check is repeated for each, since every added frame copies all entities of the chunk.
    while (chunk->frameCount() <= n) {
        checkGrowth(*chunk, 1, 0);
        if (!chunk->addFrame()) {
            fail("Duplicate frame id");  // the next frame key was taken by a frame read before
        }
    }
    return chunk->frameAt(static_cast<std::size_t>(n));
}

void ProjectArchiveReader::checkGrowth(const Chunk& chunk, std::uint64_t moreFrames,
                                       std::uint64_t moreEntities) const {
    const std::uint64_t frames = chunk.frameCount() + moreFrames;
    const std::uint64_t entities =
        chunk.cameraCount() + chunk.markerCount() + chunk.scalebarCount() + moreEntities;
    const std::uint64_t budget = std::max(kMinFrameEntities, docSize_);
    // Dividing the budget avoids the overflow that frames times entities could cause, and gives
    // the same answer. With a budget of 1048576 and 1000 frames the quotient is 1048, so 1049
    // entities are refused. Zero frames hold no copies and must not reach the division.
    if (frames != 0 && entities > budget / frames) {
        fail("Project too large");
    }
}

void ProjectArchiveReader::readDocument(const Node& root) {
    if (!root || root->name != "document") {
        fail("Invalid project file");
    }
    const std::string version = root->attribute("version");
    if (!version.empty()) {
        int fileVersion[3];
        int newest[3];
        parseVersion(version, fileVersion[0], fileVersion[1], fileVersion[2]);
        parseVersion(kNewestVersion, newest[0], newest[1], newest[2]);
        // True only when the newest readable version is strictly below the file's, so an equal
        // version passes. The parts are compared as numbers: "1.10.0" is above "1.2.0", although
        // it sorts lower as text.
        if (std::lexicographical_compare(newest, newest + 3, fileVersion, fileVersion + 3)) {
            logOut() << "Software version " << version << " or later is required to open this file."
                     << std::endl;
            fail("Unsupported project version");
        }
    }
    cameraById.clear();
    // Top-level "photo" and "structure" elements have no chunk around them and share this one. It
    // joins the list only if it received a camera.
    const auto documentChunk = Chunk::create();
    PointCloudEntry documentCloud;

    for (std::size_t i = 0; i < root->childCount(); ++i) {
        const Node child = root->child(i);
        const std::string& name = child->name;
        if (name == "chunk") {
            const auto c = Chunk::create();
            const bool wasBlocked = c->blockNotifications(true);
            // The number counts every chunk gathered so far, whatever its form: after one
            // "photo_set", the next "chunk" is labelled "Chunk 2".
            c->setLabel("Chunk " + toString(static_cast<unsigned long>(chunks.size() + 1)));
            try {
                readChunk(child, c);
            } catch (...) {
                c->blockNotifications(wasBlocked);
                throw;
            }
            chunks.push_back(c);
            c->blockNotifications(wasBlocked);
        } else if (name == "assembly") {
            const auto c = Chunk::create();
            c->setLabel("Merged model");
            readChunk(child, c);
            chunks.push_back(c);
        } else if (name == "model") {
            readModels(child, nullptr);
        } else if (name == "photo_set") {
            const auto c = Chunk::create();
            readLegacyCameras(child, c);
            chunks.push_back(c);
        } else if (name == "structure") {
            readLegacyPointCloud(child, documentChunk);
        } else if (name == "photo") {
            readCamera(child, documentChunk, nullptr);
        } else if (name == "camera") {
            readPhotoSetCamera(child, documentCloud);
        } else if (name == "chunks") {
            readChunks(child);
        } else if (name == "meta") {
            if (const auto meta = workspace.meta()) {
                readProperties(child, *meta);
            }
        }
    }
    if (documentChunk->cameraCount() > 0) {
        chunks.push_back(documentChunk);
    }
    // One entry is passed to all top-level "camera" children, so it can be queued only after the
    // loop, and only if a points member was named.
    if (!documentCloud.pointsPath.empty()) {
        if (!documentCloud.chunk) {
            documentCloud.chunk = documentChunk;
        }
        pendingPointClouds.push_back(std::move(documentCloud));
    }
}

void ProjectArchiveReader::readChunks(const Node& element) {
    if (element->hasAttribute("next_id")) {
        workspace.setNextChunkKey(fromString<int>(element->attribute("next_id")));
    }
    for (const Node& child : element->children("chunk")) {
        // A missing id reads as -1, and any negative id leaves the choice of key to the workspace.
        const int id = fromString<int>(child->attribute("id", "-1"));
        const auto chunk = id < 0 ? workspace.addChunk() : workspace.addChunkWithKey(id);
        if (!chunk) {
            fail("Duplicate chunk id");
        }
        // The chunk is already in the workspace at this point, so a failure while reading it
        // leaves it there partly filled.
        readChunk(child, chunk);
    }
    // Applied last, when the chunks it may refer to have been added.
    if (element->hasAttribute("active_id")) {
        workspace.setActiveChunkKey(fromString<int>(element->attribute("active_id")));
    }
}

std::shared_ptr<Camera> ProjectArchiveReader::frameCamera(
    int id, const std::shared_ptr<Frame>& frame) const {
    const auto it = cameraById.find(id);
    if (it == cameraById.end() || !it->second || !frame) {
        return nullptr;
    }
    // The file id only finds the chunk-level camera; the frame's copy is then looked up by that
    // camera's key, which need not equal the file id.
    return frame->cameraByKey(it->second->key);
}

std::shared_ptr<ProjectArchiveReader::DepthMapsEntry> ProjectArchiveReader::depthMapsOf(
    const std::shared_ptr<Frame>& frame) const {
    const auto it = depthMapsByFrame_.find(frame.get());
    return it == depthMapsByFrame_.end() ? nullptr : it->second;
}

void ProjectArchiveReader::setDepthMapsOf(const std::shared_ptr<Frame>& frame,
                                          const std::shared_ptr<DepthMapsEntry>& entry) {
    // The map and the pending list share one object, so changes made through depthMapsOf reach the
    // queued entry. A second call for the same frame replaces what the lookup finds, but the
    // earlier entry stays queued.
    depthMapsByFrame_[frame.get()] = entry;
    pendingDepthMaps.push_back(entry);
}

}  // namespace orb
