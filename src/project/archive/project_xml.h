#pragma once
// The project XML documents of the current format and the saving and reading of each level of
// an XML project's tree of archives. The project folder ("<name>.files") holds:
//
//   project.zip                     the data archive: "doc.xml" with root "document" (chunk list)
//   K/chunk.zip                     chunk K: "doc.xml" with root "chunk" (entities, frame list)
//   K/F/frame.zip                   frame F of chunk K: "doc.xml" with root "frame" (photos,
//                                   marker projections, component archive paths)
//   K/F/N/N.zip (N.1/N.zip, ...)    a component archive, N the slot name ("point_cloud", ...)
//
// K and F are the keys in decimal. Each description stores the archives it names by paths
// relative to its own archive's folder, so the folder can move as a whole. Saving is
// incremental (only what is modified or has no archive yet is written; every archive goes
// through a temporary file, and during writeDocument all of them are renamed into place together
// under a journal, save_journal.h) and reading is lazy (a level is read
// on its first use, through ProjectStorage, see project_xml_storage.h).
//
// Confinement: paths read from a description are resolved against the archive that holds it
// and must lie strictly inside the project folder (the folder of the data archive; for a chunk
// outside a document the chunk's own folder): a chunk, frame or component archive named outside
// it is never read, written or deleted. Such a chunk or frame fails to load ("Can't read
// project: " and its path); a frame naming a component outside it fails to load likewise.
//
// The element readers and writers come from ProjectXmlElements (project_xml_elements.h); this
// class adds the documents. Stateless: every operation is static.
// Threads: the readers run under the pool mutex of the object they read (MutexPool, keyed by its
// address), testing the loaded flag before and after locking, so concurrent first uses read
// once; the writers take no lock of their own (the model accessors lock what they touch).
// Fails: readers and writers report by their bool result; the lazy loads they trigger
// (DocumentRoot::chunks, Chunk::frames) throw disk_io_error "Can't read project: <path>".
#include <functional>
#include <memory>
#include <string>

#include "foundation/progress.h"
#include "project/archive/project_xml_elements.h"

namespace orb {

class Chunk;
class DocumentRoot;
class Frame;

class ProjectXml : public ProjectXmlElements {
  public:
    // Format version written into the document description ("1.2.0").
    static const char* const kVersion;

    // ---------------------------------------------------------------------------------------
    // The document (data archive).

    // Saves the whole document into the data archive at `path`: every chunk (loaded first) as
    // "<folder of path>/<key>/chunk.zip" through Chunk::saveTo, progress split evenly, then the
    // description; sets the document's data path to `path` and clears its modified flag. A
    // document never loaded writes nothing (true unless it is modified). The whole save is one
    // transaction of the data folder (save_journal.h): archives are staged and renamed into place
    // together at the end, so the folder holds the old project or the new one whenever it stops.
    // `beforeCommit`, when given, runs once everything is staged, just before the commit: it
    // sees the project as the commit would leave it (a reader of a staged archive reads the new
    // one) and refuses the save by returning false (saying why itself).
    // Fails: false at the first chunk or archive that cannot be written, or when `beforeCommit`
    // refuses (later chunks and the description are not written); the save is then rolled back
    // (rollBackProjectSave): the project on disk stays the old one, the temporaries go, and the
    // document keeps its changes unsaved. False also when another document's failed save is
    // still staged in the folder. disk_io_error when a chunk cannot be read (rolled back too).
    [[nodiscard]] static bool writeDocument(const std::shared_ptr<DocumentRoot>& document,
                                            const std::string& path,
                                            const ProgressCallback& progress,
                                            const std::function<bool()>& beforeCommit = {});
    // Reads the description of the document's data archive (DocumentRoot::dataPath) unless the
    // document is loaded: creates every chunk unloaded with its archive path, reads the metadata
    // and the next and active chunk keys, sets loaded and clears modified. Notifications blocked
    // meanwhile. A save journal left in the data folder is completed or dropped first
    // (recoverProjectSave). Fails: false, document unchanged, when a complete journal cannot be
    // replayed, the archive or its "doc.xml" cannot be read, the text does not parse or the root
    // is not "document".
    [[nodiscard]] static bool readDocument(const std::shared_ptr<DocumentRoot>& document);
    // Fills the root "document": "version", "chunks" ("next_id", "active_id" when not -1, one
    // "chunk" with "id" and "path" relative to `dataPath` per chunk, none loaded) and "meta".
    static void writeDocumentElement(Node& root, const DocumentRoot& document,
                                     const std::string& dataPath);
    static void writeDocumentBody(Node& root, const DocumentRoot& document,
                                  const std::string& dataPath) {
        writeDocumentElement(root, document, dataPath);
    }
    // Reads a "chunks" element: one unloaded, unmodified chunk per "chunk" child ("id", -1 when
    // absent; "path" resolved against the data path), then "next_id" and "active_id" when
    // present. Always true.
    static bool readChunks(const Node& node, DocumentRoot& document);
    static bool readChunkList(const Node& node, DocumentRoot& document) {
        return readChunks(node, document);
    }

    // ---------------------------------------------------------------------------------------
    // Chunks.

    // Saves the chunk at `path`: every frame (loaded first) as "<folder of path>/<key>/frame.zip"
    // through Frame::saveTo, then the description unless `path` is the chunk's own and the chunk
    // is not modified; sets the chunk's path and clears its modified flag. A chunk never loaded
    // writes nothing (true unless it is modified). Fails: false at the first frame or archive
    // that cannot be written; disk_io_error when a frame cannot be read.
    [[nodiscard]] static bool writeChunk(const std::shared_ptr<Chunk>& chunk,
                                         const std::string& path, const ProgressCallback& progress);
    // Fills the root "chunk": "label", "enabled", sensors, cameras, markers, scale bars, frames,
    // transform, reference, region, settings and meta, in that order (paths relative to
    // `chunkArchivePath`).
    static void writeChunkElement(Node& root, const Chunk& chunk,
                                  const std::string& chunkArchivePath);
    // Reads the chunk's description unless it is loaded. A chunk left half-filled by an earlier
    // failed read is emptied first. Notifications blocked meanwhile; on success loaded is set,
    // modified cleared, and a chunk with a complete transform but no valid coordinate system gets
    // the local one. Fails: false when the archive is outside the project folder or unreadable,
    // "doc.xml" is missing, empty or not XML, the root is not "chunk", or a section reader fails
    // (what was read before stays; the chunk stays unloaded).
    [[nodiscard]] static bool readChunk(const std::shared_ptr<Chunk>& chunk);
    // Appends "frames" ("next_id", one "frame" with "id" and "path" relative to
    // `chunkArchivePath` per frame, none loaded); nothing for a chunk without frames.
    static void writeFrames(Node& parent, const Chunk& chunk, const std::string& chunkArchivePath);
    static void writeFrameList(Node& parent, const Chunk& chunk,
                               const std::string& chunkArchivePath) {
        writeFrames(parent, chunk, chunkArchivePath);
    }
    // Reads a "frames" element: one unloaded, unmodified frame per "frame" child with its path
    // resolved against the chunk's path, then the next frame key. Fails: false without
    // "next_id", for a "frame" without "id" or with a key the chunk already holds (frames added
    // before stay).
    [[nodiscard]] static bool readFrames(const Node& node, Chunk& chunk);
    [[nodiscard]] static bool readFrameList(const Node& node, Chunk& chunk) {
        return readFrames(node, chunk);
    }

    // ---------------------------------------------------------------------------------------
    // Frames.

    // Saves the frame at `path`: each component without loading it, in slot order, into its own
    // archive (a component without one, or whose archive lies outside the project folder, gets
    // a new folder "<slot name>" (".1", ".2", ... when taken) beside `path`, and the frame is
    // marked modified); then takes the mark of unsaved data out of each component's folder
    // (document/model/product_folders.h); then, when the frame is modified, the description;
    // sets the frame's path
    // and clears its modified flag. A frame never loaded writes nothing (true unless it is
    // modified). `progress` is passed to nobody (components save silently). Fails: false at the
    // first folder or component that cannot be written, or when the frame archive cannot be
    // written (the frame stays modified).
    [[nodiscard]] static bool writeFrame(const std::shared_ptr<Frame>& frame,
                                         const std::string& path, const ProgressCallback& progress);
    // Fills the root "frame": "cameras", "markers", then one element named after each slot the
    // frame holds, in slot order, with "path" relative to `frameArchivePath`.
    static void writeFrameElement(Node& root, const Frame& frame,
                                  const std::string& frameArchivePath);
    static void writeFrameBody(Node& root, const Frame& frame,
                               const std::string& frameArchivePath) {
        writeFrameElement(root, frame, frameArchivePath);
    }
    // Reads the frame's description unless it is loaded: photos, marker projections and one
    // unloaded component per slot element with a non-empty "path" (made by
    // componentFactory().fromPath, installed with Frame::install; a kind no library provides is
    // skipped). Notifications blocked meanwhile; on success loaded is set and modified cleared.
    // Fails: false when the archive is outside the project folder or unreadable, the text is not
    // a "frame" document, the cameras or markers element fails, or a component path lies outside
    // the project folder.
    [[nodiscard]] static bool readFrame(const std::shared_ptr<Frame>& frame);
};

}  // namespace orb
