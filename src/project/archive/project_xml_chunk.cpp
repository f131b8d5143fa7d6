// The chunk level: the chunk archive's description, its frame list and the saving of a chunk.

#include <algorithm>

#include "crs/coordinate_system.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/file_utils.h"
#include "foundation/path_confinement.h"
#include "foundation/text_form.h"
#include "foundation/thread.h"
#include "foundation/utf8.h"
#include "project/archive/internal/project_xml_io.h"
#include "project/archive/project_xml.h"

namespace orb {

bool ProjectXml::writeChunk(const std::shared_ptr<Chunk>& chunk, const std::string& path,
                            const ProgressCallback& progress) {
    if (!chunk->isLoaded()) {
        return !chunk->modifiedFlag();
    }
    const std::string folder = directoryName(path);
    (void)makeDirectory(folder);  // may exist; a real failure fails the first write
    const auto frames = chunk->frames();
    const double n = double(frames.size());
    // A frame saved at another path than the one the description lists makes the description
    // stale even when the chunk itself is unchanged.
    bool framesMoved = false;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const std::string frameFolder =
            internal::joinPath(folder, internal::keyFolderName(frames[i]->key));
        (void)makeDirectory(frameFolder);  // may exist; see above
        ProgressAdaptor sub(progress, 100.0 * double(i) / n, 100.0 * double(i + 1) / n);
        const std::string before = frames[i]->path();
        if (!frames[i]->saveTo(frameFolder + "/frame.zip", sub)) {
            return false;
        }
        framesMoved = framesMoved || frames[i]->path() != before;
    }
    if (path == chunk->path() && !chunk->modifiedFlag() && !framesMoved) {
        return true;
    }
    XMLDocument xml("chunk");
    writeChunkElement(*xml.root, *chunk, path);
    if (!internal::writeDescription(path, xml)) {
        return false;
    }
    chunk->setPath(path);
    chunk->setModifiedFlag(false);
    return true;
}

void ProjectXml::writeChunkElement(Node& root, const Chunk& chunk,
                                   const std::string& chunkArchivePath) {
    root.setAttribute("label", chunk.label());
    root.setAttribute("enabled", toString(chunk.enabled()));
    writeSensors(root, chunk);
    writeCameras(root, chunk);
    writeMarkers(root, chunk);
    writeScalebars(root, chunk);
    writeFrames(root, chunk, chunkArchivePath);
    const auto& base = *chunk.frameBase();
    const ChunkTransform transform = base.transform();
    if (transform.hasTranslation || transform.hasRotation || transform.hasScale) {
        writeTransform(root, transform);
    }
    writeCrs(root, base.crs());
    const Region region = base.region();
    if (region.size != vector3<double>()) {
        writeRegion(root, region);
    }
    writeSettings(root, chunk);
    if (auto meta = chunk.meta()) {
        writeMeta(root, *meta);
    }
}

void ProjectXml::writeFrames(Node& parent, const Chunk& chunk,
                             const std::string& chunkArchivePath) {
    const auto frames = chunk.framesNoLoad();
    if (frames.empty()) {
        return;
    }
    auto list = parent.addChild("frames");
    list->setAttribute("next_id", toString(chunk.nextFrameKey()));
    for (const auto& frame : frames) {
        auto entry = list->addChild("frame");
        entry->setAttribute("id", toString(frame->key));
        entry->setAttribute("path", utf8::relativePath(frame->path(), chunkArchivePath, 0));
    }
}

namespace {

// The key of a list entry; false when it is absent or -1 (the readers' "missing").
bool readKey(const XMLDocument::Node& node, const char* name, EntityKey& key) {
    if (!node.hasAttribute(name)) {
        return false;
    }
    const int value = ProjectXml::intAttribute(node, name, -1);
    if (value == -1) {
        return false;
    }
    key = EntityKey(value);
    return true;
}

bool holdsEntities(const Chunk& chunk) {
    return chunk.frameCount() != 0 || chunk.sensorCount() != 0 || chunk.cameraGroupCount() != 0 ||
           chunk.cameraCount() != 0 || chunk.markerCount() != 0 || chunk.scalebarCount() != 0;
}

}  // namespace

bool ProjectXml::readFrames(const Node& node, Chunk& chunk) {
    EntityKey next = 0;
    if (!readKey(node, "next_id", next)) {
        return false;
    }
    const std::string chunkPath = chunk.path();
    for (std::size_t i = 0; i < node.childCount(); ++i) {
        const auto child = node.child(i);
        if (child->name != "frame") {
            continue;
        }
        EntityKey key = 0;
        if (!readKey(*child, "id", key)) {
            return false;
        }
        auto frame = chunk.addFrameWithKey(key);
        if (!frame) {
            return false;  // the key is taken: the file lists it twice
        }
        const std::string path = child->attribute("path");
        // Resolved only: whether it may be read is decided when the frame loads.
        frame->setPath(path.empty() ? std::string() : utf8::absolutePath(path, chunkPath, 0));
        frame->setLoaded(false);
        frame->setModifiedFlag(false, 0);
    }
    // Never below the keys just read, so a damaged counter cannot hand out a key twice.
    chunk.setNextFrameKey(std::max(next, chunk.nextFrameKey()));
    return true;
}

bool ProjectXml::readChunk(const std::shared_ptr<Chunk>& chunk) {
    if (chunk->isLoaded()) {
        return true;
    }
    MutexLocker lock(globalMutexPool().mutexFor(chunk.get()));
    if (chunk->isLoaded()) {
        return true;  // another thread read it while this one waited
    }
    const std::string path = chunk->path();
    if (!isInsideFolder(path, chunk->projectFolder())) {
        return false;  // a path from the project file that leads out of the project
    }
    XMLDocument xml("");
    if (!internal::readDescription(path, "chunk", xml)) {
        return false;
    }
    NotificationBlock<Chunk> block(*chunk);
    // What an earlier failed read created would collide with the keys read again.
    if (holdsEntities(*chunk)) {
        chunk->clear();
    }
    const Node& root = *xml.root;
    if (root.hasAttribute("label")) {
        chunk->setLabel(root.attribute("label"));
    }
    if (root.hasAttribute("enabled")) {
        chunk->setEnabled(boolAttribute(root, "enabled", true));
    }
    // The frame list is read after the entity sections whatever its place in the file: a new
    // entity is inserted into every frame, which would load frames created from the list.
    std::vector<std::shared_ptr<Node>> frameLists;
    for (std::size_t i = 0; i < root.childCount(); ++i) {
        const auto child = root.child(i);
        const std::string& name = child->name;
        bool ok = true;
        if (name == "sensors") {
            ok = readSensors(*child, *chunk);
        } else if (name == "cameras") {
            ok = readCameras(*child, *chunk);
        } else if (name == "markers") {
            ok = readMarkers(*child, *chunk);
        } else if (name == "scalebars") {
            ok = readScalebars(*child, *chunk);
        } else if (name == "frames") {
            frameLists.push_back(child);
        } else if (name == "transform") {
            ChunkTransform transform;
            if (readTransform(*child, transform)) {
                chunk->setTransform(transform);
            }
        } else if (name == "reference") {
            CoordinateSystem crs;
            if (readCrs(*child, crs)) {
                chunk->setCrs(crs);
            }
        } else if (name == "region") {
            Region region;
            readRegion(*child, region);
            chunk->setRegion(region);
        } else if (name == "settings") {
            applySettings(*child, *chunk);
        } else if (name == "meta") {
            if (auto meta = chunk->meta()) {
                readMeta(*child, *meta);
            }
        }
        if (!ok) {
            return false;
        }
    }
    for (const auto& list : frameLists) {
        if (!readFrames(*list, *chunk)) {
            return false;
        }
    }
    const auto& base = *chunk->frameBase();
    if (hasCompleteTransform(chunk.get()) && !base.crs().isValid()) {
        CoordinateSystem local;
        if (local.init("LOCAL")) {
            chunk->setCrs(local);
        }
    }
    chunk->setLoaded(true);
    chunk->setModifiedFlag(false);
    return true;
}

}  // namespace orb
