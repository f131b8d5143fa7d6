// The document level: the data archive's description and the saving of the whole document.

#include <algorithm>
#include <functional>
#include <utility>

#include "document/model/chunk.h"
#include "document/model/document_root.h"
#include "formats/zip/zip_staging.h"
#include "foundation/file_utils.h"
#include "foundation/text_form.h"
#include "foundation/thread.h"
#include "foundation/utf8.h"
#include "project/archive/internal/project_xml_io.h"
#include "project/archive/project_xml.h"
#include "project/archive/save_journal.h"

namespace orb {

const char* const ProjectXml::kVersion = "1.2.0";

namespace {

// Rolls the folder's save back unless it was committed, however the save ends (a failed write,
// a refused check, an exception of a chunk that cannot be read).
class RollBackUnlessCommitted {
  public:
    explicit RollBackUnlessCommitted(std::string folder) : folder_(std::move(folder)) {}
    ~RollBackUnlessCommitted() {
        if (!committed_) {
            rollBackProjectSave(folder_);
        }
    }
    RollBackUnlessCommitted(const RollBackUnlessCommitted&) = delete;
    RollBackUnlessCommitted& operator=(const RollBackUnlessCommitted&) = delete;
    void committed() { committed_ = true; }

  private:
    std::string folder_;
    bool committed_ = false;
};

}  // namespace

bool ProjectXml::writeDocument(const std::shared_ptr<DocumentRoot>& document,
                               const std::string& path, const ProgressCallback& progress,
                               const std::function<bool()>& beforeCommit) {
    if (!document->isLoaded()) {
        return !document->isModified();
    }
    const std::string folder = directoryName(path);
    (void)makeDirectory(folder);  // usually exists; a real failure fails the first write
    // Every archive below waits under a temporary name for one commit, so a save stopped at any
    // moment leaves the old project or the new one (save_journal.h), and one that fails leaves
    // the old one and nothing of its own.
    if (!beginProjectSave(document, folder)) {
        return false;
    }
    RollBackUnlessCommitted rollBack(folder);
    const auto chunks = document->chunks();
    const double n = double(chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const std::string chunkPath =
            internal::joinPath(folder, internal::keyFolderName(chunks[i]->key()) + "/chunk.zip");
        ProgressAdaptor sub(progress, 100.0 * double(i) / n, 100.0 * double(i + 1) / n);
        if (!chunks[i]->saveTo(chunkPath, sub)) {
            return false;
        }
    }
    XMLDocument xml("document");
    writeDocumentElement(*xml.root, *document, path);
    const bool written = internal::writeDescription(path, xml);
    if (written) {
        // The document takes its new state at the commit only: nothing to put back.
        recordSaveUndo(path, [] {});
    }
    if (!written || (beforeCommit && !beforeCommit()) || !commitProjectSave(folder)) {
        return false;  // a commit that failed after its journal closed the save: nothing to undo
    }
    rollBack.committed();
    document->setDataPath(path);
    document->setModified(false);
    return true;
}

void ProjectXml::writeDocumentElement(Node& root, const DocumentRoot& document,
                                      const std::string& dataPath) {
    root.setAttribute("version", kVersion);
    auto chunks = root.addChild("chunks");
    chunks->setAttribute("next_id", toString(int(document.nextChunkKey())));
    const std::int32_t active = document.activeChunkKey();
    if (active != -1) {
        chunks->setAttribute("active_id", toString(int(active)));
    }
    for (const auto& chunk : document.chunkHandles()) {
        auto entry = chunks->addChild("chunk");
        entry->setAttribute("id", toString(int(chunk->key())));
        entry->setAttribute("path", utf8::relativePath(chunk->path(), dataPath, 0));
    }
    if (auto meta = document.meta()) {
        writeMeta(root, *meta);
    }
}

bool ProjectXml::readDocument(const std::shared_ptr<DocumentRoot>& document) {
    if (document->isLoaded()) {
        return true;
    }
    MutexLocker lock(globalMutexPool().mutexFor(document.get()));
    if (document->isLoaded()) {
        return true;  // another thread read it while this one waited
    }
    // A save stopped after its commit is completed first, one stopped before it is undone.
    if (!recoverProjectSave(directoryName(document->dataPath()))) {
        return false;
    }
    XMLDocument xml("");
    if (!internal::readDescription(document->dataPath(), "document", xml)) {
        return false;
    }
    NotificationBlock<DocumentRoot> block(*document);
    for (std::size_t i = 0; i < xml.root->childCount(); ++i) {
        const auto child = xml.root->child(i);
        if (child->name == "chunks") {
            if (!readChunks(*child, *document)) {
                return false;
            }
        } else if (child->name == "meta") {
            if (auto meta = document->meta()) {
                readMeta(*child, *meta);
            }
        }
    }
    document->setLoaded(true);
    document->setModified(false);
    return true;
}

bool ProjectXml::readChunks(const Node& node, DocumentRoot& document) {
    const std::string dataPath = document.dataPath();
    for (std::size_t i = 0; i < node.childCount(); ++i) {
        const auto child = node.child(i);
        if (child->name != "chunk") {
            continue;
        }
        const int id = intAttribute(*child, "id", -1);
        const std::string path = child->attribute("path");
        auto chunk = document.addChunkWithKey(id);
        if (!chunk) {
            continue;  // a key the document refuses (taken) names no second chunk
        }
        // Resolved only: whether it may be read is decided when the chunk loads.
        chunk->setPath(path.empty() ? std::string() : utf8::absolutePath(path, dataPath, 0));
        chunk->setLoaded(false);
        chunk->setModifiedFlag(false);
    }
    if (node.hasAttribute("next_id")) {
        // Never below the keys just read, so a damaged counter cannot hand out a key twice.
        document.setNextChunkKey(
            std::max(std::int32_t(intAttribute(node, "next_id", 0)), document.nextChunkKey()));
    }
    if (node.hasAttribute("active_id")) {
        document.setActiveChunkKey(intAttribute(node, "active_id", -1));
    }
    return true;
}

}  // namespace orb
