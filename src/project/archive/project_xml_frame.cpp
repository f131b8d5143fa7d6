// The frame level: the frame archive's description and the saving of a frame's components.

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_component.h"
#include "document/model/product_folders.h"
#include "formats/zip/zip_staging.h"
#include "foundation/file_utils.h"
#include "foundation/path_confinement.h"
#include "foundation/thread.h"
#include "foundation/utf8.h"
#include "project/archive/internal/project_xml_io.h"
#include "project/archive/project_xml.h"

namespace orb {

namespace {

// The slot whose element has this name; -1 for other names.
int slotOfName(const std::string& name) {
    for (int slot = 0; slot < Frame::kSlotCount; ++slot) {
        if (name == Frame::slotName(slot)) {
            return slot;
        }
    }
    return -1;
}

// Forgets the frame's folder lists when a read ends, however it ends: the folders of the
// components installed from the description belong to the project, and must never be deleted
// as if the frame had made them.
class ForgetFolders {
  public:
    explicit ForgetFolders(Frame& frame) : frame_(frame) {}
    ~ForgetFolders() { frame_.forgetFolders(); }
    ForgetFolders(const ForgetFolders&) = delete;
    ForgetFolders& operator=(const ForgetFolders&) = delete;

  private:
    Frame& frame_;
};

}  // namespace

bool ProjectXml::writeFrame(const std::shared_ptr<Frame>& frame, const std::string& path,
                            const ProgressCallback& progress) {
    (void)progress;  // components save silently; the caller reports the frame as one step
    if (!frame->isLoaded()) {
        return !frame->modifiedFlag();
    }
    const std::string folder = directoryName(path);
    (void)makeDirectory(folder);  // may exist; a real failure fails the first write
    std::string root = frame->projectFolder();
    if (root.empty()) {
        root = folder;
    }
    const ProgressCallback silent;
    // What a save given up puts back, whether the frame gets written or not: folders that held
    // the mark of new data hold it again (document/model/product_folders.h), and those made here
    // go once the files staged in them went, or, holding one that stays staged for the next
    // save, get the mark, so that nothing the old project does not name outlives the session.
    struct Undo {
        std::vector<std::string> marked, made;
    };
    auto undo = std::make_shared<Undo>();
    const auto recordUndo = [&] {
        recordSaveUndo(path, [undo] {
            for (const std::string& folder : undo->marked) {
                (void)markUnsaved(folder);  // a folder left unmarked costs space only
            }
            for (const std::string& folder : undo->made) {
                std::error_code error;
                if (std::filesystem::is_empty(utf8::encodeName(folder), error) || error) {
                    (void)removeDirectoryTree(folder);  // holds nothing: costs space only
                } else {
                    (void)markUnsaved(folder);
                }
            }
        });
    };
    for (int slot = 0; slot < Frame::kSlotCount; ++slot) {
        const auto component = frame->slotNoLoad(slot);
        if (!component) {
            continue;
        }
        std::string archive = component->archivePath();
        std::string created;
        // A component never written, or one whose archive a project file placed outside the
        // project, gets a folder of its own here; the outside archive is left untouched.
        if (archive.empty() || !isInsideFolder(archive, root)) {
            const std::string name = Frame::slotName(slot);
            created = makeUniqueDirectory(internal::joinPath(folder, name));
            if (created.empty()) {
                return false;
            }
            archive = created + "/" + name + ".zip";
            frame->setModifiedFlag(true, 0);
        }
        if (!component->writeArchive(archive, silent)) {
            if (!created.empty()) {
                (void)removeDirectoryTree(created);  // made above, holds nothing of the project
            }
            recordUndo();
            return false;
        }
        if (!created.empty()) {
            undo->made.push_back(created);
        }
    }
    // The description about to name each component's folder: none of them is new data any
    // more (document/model/product_folders.h), whoever writes the frame (a save, a job's step).
    for (int slot = 0; slot < Frame::kSlotCount; ++slot) {
        const auto component = frame->slotNoLoad(slot);
        if (!component || component->archivePath().empty()) {
            continue;
        }
        const std::string folder = directoryName(component->archivePath());
        if (isMarkedUnsaved(folder)) {
            undo->marked.push_back(folder);
        }
        if (!clearUnsaved(folder)) {
            recordUndo();
            return false;
        }
    }
    recordUndo();
    if (frame->modifiedFlag()) {
        XMLDocument xml("frame");
        writeFrameElement(*xml.root, *frame, path);
        if (!internal::writeDescription(path, xml)) {
            return false;
        }
        // A save given up leaves the frame where it was, its description still to be written.
        recordSaveUndo(path, [weak = std::weak_ptr<Frame>(frame), before = frame->path()] {
            if (const auto f = weak.lock()) {
                f->setPath(before);
                f->setModifiedFlag(true, 0);
            }
        });
        frame->setPath(path);
        frame->setModifiedFlag(false, 0);
    }
    return true;
}

void ProjectXml::writeFrameElement(Node& root, const Frame& frame,
                                   const std::string& frameArchivePath) {
    writeFrameCameras(root, frame, frameArchivePath);
    writeMarkerProjections(root, frame);
    for (int slot = 0; slot < Frame::kSlotCount; ++slot) {
        const auto component = frame.slotNoLoad(slot);
        const std::string archive = component ? component->archivePath() : std::string();
        if (archive.empty()) {
            continue;  // nothing on disk to name
        }
        root.addChild(Frame::slotName(slot))
            ->setAttribute("path", utf8::relativePath(archive, frameArchivePath, 0));
    }
}

bool ProjectXml::readFrame(const std::shared_ptr<Frame>& frame) {
    if (frame->isLoaded()) {
        return true;
    }
    MutexLocker lock(globalMutexPool().mutexFor(frame.get()));
    if (frame->isLoaded()) {
        return true;  // another thread read it while this one waited
    }
    const std::string path = frame->path();
    if (auto chunk = frame->chunk()) {
        const std::string root = chunk->projectFolder();
        if (!root.empty() && !isInsideFolder(path, root)) {
            return false;  // a path from the chunk's description that leads out of the project
        }
    }
    XMLDocument xml("");
    if (!internal::readDescription(path, "frame", xml)) {
        return false;
    }
    const std::string componentRoot = frame->projectFolder();
    NotificationBlock<Frame> block(*frame);
    ForgetFolders forget(*frame);
    const Node& root = *xml.root;
    for (std::size_t i = 0; i < root.childCount(); ++i) {
        const auto child = root.child(i);
        if (child->name == "cameras") {
            if (!readFrameCameras(*child, *frame)) {
                return false;
            }
        } else if (child->name == "markers") {
            if (!readMarkerProjections(*child, *frame)) {
                return false;
            }
        }
        const int slot = slotOfName(child->name);
        const std::string relative = child->attribute("path");
        if (slot < 0 || relative.empty()) {
            continue;
        }
        const std::string archive = utf8::absolutePath(relative, path, 0);
        if (!isInsideFolder(archive, componentRoot)) {
            return false;  // never read, write or delete what lies outside the project
        }
        const auto make = componentFactory().fromPath[std::size_t(slot)];
        if (!make) {
            continue;  // a kind no library provides
        }
        if (auto component = make(archive)) {
            frame->install(slot, component);
        }
    }
    frame->setLoaded(true);
    frame->setModifiedFlag(false, 0);
    return true;
}

}  // namespace orb
