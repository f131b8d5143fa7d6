/*
 * Stands in for the workspace and the heavy components when projects are saved and loaded in
 * tests. DiskComponent wraps a slot interface and adds a payload, an archive path and the loaded
 * and modified flags; slot interfaces with further pure virtual functions get a small base class
 * that answers them, the others are wrapped directly. A component starts either in memory, through
 * its constructor or makeFake, or bound to an archive through fromPath, and in the second case its
 * payload stays empty until load succeeds. installDiskFakes hands these makers to the component
 * factory, which has to be in place before project XML that refers to components is read.
 * FakeDocument holds the chunks and document settings, and StorageTest installs and removes the
 * global hooks around each test.
 */
#pragma once

// Test support for the project documents: a document root held in memory and data components
// that really keep their payload in a zip archive of their own (entries "data.bin", then
// "doc.xml"), written through ZipWriter and read back lazily, so that saving and loading a
// project touches real files without the component library (which sits above this one).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "document/model/chunk.h"
#include "document/model/document_root.h"
#include "document/model/frame.h"
#include "document/model/frame_component.h"
#include "document/model/project_storage.h"
#include "document/photos/meta_data.h"
#include "formats/zip/zip_reader.h"
#include "formats/zip/zip_writer.h"
#include "foundation/file_utils.h"
#include "project/archive/project_xml_storage.h"

namespace orb::project_test {

// The common part: a payload string kept in "data.bin" of the component's archive.
template <class Base>
class DiskComponent : public Base {
  public:
    // An in-memory component (loaded, modified, no archive).
    explicit DiskComponent(std::string payload = "")
        : payload_(std::move(payload)), loaded_(true), modified_(true) {}
    // A component bound to an archive, not loaded.
    static std::shared_ptr<DiskComponent> fromPath(const std::string& path) {
        // The default constructor marks the component loaded and modified, so both flags have to
        // be cleared here. The archive is not opened: a wrong path goes unnoticed until load
        // returns false. No lock is needed, as no other thread can hold the new object yet.
        auto c = std::make_shared<DiskComponent>();
        c->path_ = path;
        c->loaded_ = false;
        c->modified_ = false;
        return c;
    }

    // Reads the payload on the first call; later calls return at once. The lock is held
    // throughout, so of two threads loading together one reads the archive and the other then
    // finds loaded_ set.
    bool load(const ProgressCallback&) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (loaded_) {
            return true;
        }
        // Counted before the archive is opened, so a failed attempt counts too, while a call on a
        // loaded component does not. Two successful calls in a row after fromPath leave loads at
        // 1.
        ++loads;
        ZipReader reader;
        std::string text;
        // Reading into a local string keeps payload_ as it was when opening or reading fails.
        // loaded_ then stays false, so the next call tries again.
        if (!reader.open(path_) || !reader.readEntry("data.bin", text)) {
            return false;
        }
        payload_ = text;
        loaded_ = true;
        return true;
    }
    bool isLoaded() const override { return loaded_; }
    // Empty for a component that was built in memory and has not been written yet.
    std::string archivePath() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return path_;
    }
    // dataSize takes the mutex itself, and std::mutex is not recursive, so this must not be called
    // with mutex_ held.
    std::uint64_t modifiedDataSize() const override { return modified_ ? dataSize() : 0; }
    std::uint64_t dataSize() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        // At least 1, so that a modified component with an empty payload still reports modified
        // data: payload "" gives 1, "abc" gives 3.
        return std::max<std::uint64_t>(payload_.size(), 1);
    }
    // Writes the payload to the path and, on success, binds the component to that archive. Each
    // failure returns before path_ and modified_ change, so the component still counts as modified
    // if it was and keeps its former path.
    bool writeArchive(const std::string& path, const ProgressCallback&) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // An unmodified component already bound to this path has nothing to write, and writes
        // stays unchanged, which lets a test see that the archive was left alone. Another path
        // forces a full write even without changes. This test precedes failWrite, so a skipped
        // write succeeds even with failWrite set.
        if (path == path_ && !modified_) {
            return true;
        }
        if (failWrite) {
            return false;
        }
        ZipWriter writer;
        if (!writer.open(path)) {
            return false;
        }
        writer.beginEntry("data.bin", true) << payload_;
        // A fixed document that does not depend on the payload; load reads only "data.bin".
        writer.beginEntry("doc.xml", true) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                              "<fake version=\"1.2.0\"/>\n";
        // The result of close decides whether the archive counts as written, so the state below is
        // updated only after it.
        if (!writer.close()) {
            return false;
        }
        ++writes;
        path_ = path;
        modified_ = false;
        return true;
    }
    std::shared_ptr<FrameComponent> copy(const ProgressCallback&) const override {
        std::lock_guard<std::mutex> lock(mutex_);
        // The copy is an in-memory component: loaded, modified, with no archive path, its counters
        // at 0 and failWrite off.
        return std::make_shared<DiskComponent>(payload_);
    }
    // Writes a new component holding the same payload and returns it bound to the path, or null
    // when the write fails. This object keeps its own path, modified flag and counters; the write
    // is counted on the returned component.
    std::shared_ptr<FrameComponent> save(const std::string& path,
                                         const ProgressCallback& progress) const override {
        auto c = std::make_shared<DiskComponent>(payload());
        // Handed on so that a test can set failWrite on the source and see save fail, since the
        // write is done by the new object.
        c->failWrite = failWrite;
        (void)makeDirectory(directoryName(path));  // may exist; a failure fails the write
        if (!c->writeArchive(path, progress)) {
            return nullptr;
        }
        return c;
    }

    // Returns what is in memory and does not trigger a load.
    std::string payload() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return payload_;
    }
    void setPayload(const std::string& payload) {
        std::lock_guard<std::mutex> lock(mutex_);
        payload_ = payload;
        modified_ = true;
    }

    // The counters are atomic, so a test can read them without the lock while other threads load
    // or write.
    std::atomic<int> loads{0};
    std::atomic<int> writes{0};
    bool failWrite = false;

  private:
    // Guards path_ and payload_; mutable because const methods lock it too. Methods holding it
    // must not call others that lock it, such as payload or dataSize.
    mutable std::mutex mutex_;
    std::string path_;
    std::string payload_;
    // Atomic because isLoaded reads it without taking the mutex.
    std::atomic<bool> loaded_;
    bool modified_;
};

// The slot interfaces with their extra operations answered trivially.
class MasksBase : public MasksSlot {
  public:
    std::shared_ptr<Mask> mask(EntityKey, int) const override { return nullptr; }
    void setMask(EntityKey, const std::shared_ptr<Mask>&, int) override {}
    std::shared_ptr<Mask> copyMask(const std::shared_ptr<Mask>&) const override { return nullptr; }
    void remove(EntityKey, int) override {}
    void removeKeys(const KeySet&) override {}
};
class ThumbnailsBase : public ThumbnailsSlot {
  public:
    std::shared_ptr<Thumbnail> thumbnail(EntityKey, int) const override { return nullptr; }
    void setThumbnail(EntityKey, int, const std::shared_ptr<Thumbnail>&) override {}
    std::shared_ptr<Thumbnail> copyThumbnail(const std::shared_ptr<Thumbnail>&) const override {
        return nullptr;
    }
    void removeKeys(const KeySet&) override {}
};
class PointCloudBase : public PointCloudSlot {
  public:
    Box3 bounds(const Matrix4x4&, const Region&) const override { return emptyBox(); }
    std::array<vector3<double>, 3> principalAxes(const Box3&, const vector3<double>&,
                                                 bool) const override {
        // The coordinate axes, whatever the box and the vector passed in.
        return {vector3<double>(1, 0, 0), vector3<double>(0, 1, 0), vector3<double>(0, 0, 1)};
    }
    void removeProjectionsOfKeys(const KeySet&) override {}
    void cleanup(const ProgressCallback&) override {}
};
class DepthMapsBase : public DepthMapsSlot {
  public:
    void removeKeys(const KeySet&) override {}
};
class DenseCloudBase : public DenseCloudSlot {
  public:
    std::shared_ptr<MetaData> meta() const override { return meta_; }
    // Belongs to this instance alone: it is not written to the archive, and copy and save build
    // their result from the payload, so that result starts with a new MetaData.
    std::shared_ptr<MetaData> meta_ = std::make_shared<MetaData>();
};
class ModelBase : public MeshModelSlot {
  public:
    std::shared_ptr<MetaData> meta() const override { return meta_; }
    Box3 bounds(const Matrix4x4&) const override { return emptyBox(); }
    double resolution(const ProgressCallback&) const override { return 0; }
    // The mesh is empty, with no vertices and no faces, so the two accessors by index only return
    // a default value and ignore the index.
    std::size_t vertexCount() const override { return 0; }
    vector3<float> vertexPosition(std::size_t) const override { return {}; }
    std::size_t faceCount() const override { return 0; }
    std::array<std::uint32_t, 3> faceVertices(std::size_t) const override { return {}; }
    std::shared_ptr<MetaData> meta_ = std::make_shared<MetaData>();
};
class OrthomosaicBase : public OrthomosaicSlot {
  public:
    void clearPatches() override {}
};

using FakeMasks = DiskComponent<MasksBase>;
using FakeThumbnails = DiskComponent<ThumbnailsBase>;
using FakePointCloud = DiskComponent<PointCloudBase>;
using FakeDepthMaps = DiskComponent<DepthMapsBase>;
using FakeDenseCloud = DiskComponent<DenseCloudBase>;
using FakeModel = DiskComponent<ModelBase>;
using FakeTiledModel = DiskComponent<TiledModelSlot>;
using FakeElevation = DiskComponent<ElevationSlot>;
using FakeOrthomosaic = DiskComponent<OrthomosaicBase>;
using FakeShapes = DiskComponent<ShapesSlot>;
using FakeContours = DiskComponent<ContoursSlot>;

// A new in-memory fake of the slot's kind holding the payload.
inline std::shared_ptr<FrameComponent> makeFake(int slot, const std::string& payload) {
    // A new slot kind needs a case here, a branch in payloadOf and an entry in installDiskFakes.
    // Without the case, the default below quietly yields a FakeContours.
    switch (slot) {
        case Frame::kMasks:
            return std::make_shared<FakeMasks>(payload);
        case Frame::kThumbnails:
            return std::make_shared<FakeThumbnails>(payload);
        case Frame::kPointCloud:
            return std::make_shared<FakePointCloud>(payload);
        case Frame::kDepthMaps:
            return std::make_shared<FakeDepthMaps>(payload);
        case Frame::kDenseCloud:
            return std::make_shared<FakeDenseCloud>(payload);
        case Frame::kModel:
            return std::make_shared<FakeModel>(payload);
        case Frame::kTiledModel:
            return std::make_shared<FakeTiledModel>(payload);
        case Frame::kElevation:
            return std::make_shared<FakeElevation>(payload);
        case Frame::kOrthomosaic:
            return std::make_shared<FakeOrthomosaic>(payload);
        case Frame::kShapes:
            return std::make_shared<FakeShapes>(payload);
        default:
            // Serves Frame::kContours and also any number not listed above.
            return std::make_shared<FakeContours>(payload);
    }
}

// The payload of a fake in any slot ("" for an empty pointer).
inline std::string payloadOf(const std::shared_ptr<FrameComponent>& c) {
    if (!c) {
        return "";
    }
    // FrameComponent itself gives no access to the payload, so the concrete type is found by
    // trying each fake in turn. The fakes are unrelated classes, so at most one cast succeeds and
    // the order does not matter.
    if (auto m = std::dynamic_pointer_cast<FakeMasks>(c)) {
        return m->payload();
    }
    if (auto m = std::dynamic_pointer_cast<FakeThumbnails>(c)) {
        return m->payload();
    }
    if (auto m = std::dynamic_pointer_cast<FakePointCloud>(c)) {
        return m->payload();
    }
    if (auto m = std::dynamic_pointer_cast<FakeDepthMaps>(c)) {
        return m->payload();
    }
    if (auto m = std::dynamic_pointer_cast<FakeDenseCloud>(c)) {
        return m->payload();
    }
    if (auto m = std::dynamic_pointer_cast<FakeModel>(c)) {
        return m->payload();
    }
    if (auto m = std::dynamic_pointer_cast<FakeTiledModel>(c)) {
        return m->payload();
    }
    if (auto m = std::dynamic_pointer_cast<FakeElevation>(c)) {
        return m->payload();
    }
    if (auto m = std::dynamic_pointer_cast<FakeOrthomosaic>(c)) {
        return m->payload();
    }
    if (auto m = std::dynamic_pointer_cast<FakeShapes>(c)) {
        return m->payload();
    }
    if (auto m = std::dynamic_pointer_cast<FakeContours>(c)) {
        return m->payload();
    }
    // Reached by a component that is none of the fakes. The same "" comes from a null pointer, an
    // empty payload and a fake not loaded yet, so a test that compares with "" cannot tell these
    // apart.
    return "";
}

// Installs makers of the fakes: new empty thumbnails and masks, and every kind from a path.
inline void installDiskFakes() {
    ComponentFactory f;
    f.newThumbnails = [] {
        // Made in memory, hence already loaded and modified: even with an empty payload it reports
        // 1 byte of modified data.
        return std::shared_ptr<ThumbnailsSlot>(std::make_shared<FakeThumbnails>(""));
    };
    f.newMasks = [] { return std::shared_ptr<MasksSlot>(std::make_shared<FakeMasks>("")); };
    // Each maker below returns an unloaded component that only remembers the path. The declared
    // return type turns the pointer to the concrete fake into the common FrameComponent pointer.
    f.fromPath[Frame::kMasks] = [](const std::string& p) -> std::shared_ptr<FrameComponent> {
        return FakeMasks::fromPath(p);
    };
    f.fromPath[Frame::kThumbnails] = [](const std::string& p) -> std::shared_ptr<FrameComponent> {
        return FakeThumbnails::fromPath(p);
    };
    f.fromPath[Frame::kPointCloud] = [](const std::string& p) -> std::shared_ptr<FrameComponent> {
        return FakePointCloud::fromPath(p);
    };
    f.fromPath[Frame::kDepthMaps] = [](const std::string& p) -> std::shared_ptr<FrameComponent> {
        return FakeDepthMaps::fromPath(p);
    };
    f.fromPath[Frame::kDenseCloud] = [](const std::string& p) -> std::shared_ptr<FrameComponent> {
        return FakeDenseCloud::fromPath(p);
    };
    f.fromPath[Frame::kModel] = [](const std::string& p) -> std::shared_ptr<FrameComponent> {
        return FakeModel::fromPath(p);
    };
    f.fromPath[Frame::kTiledModel] = [](const std::string& p) -> std::shared_ptr<FrameComponent> {
        return FakeTiledModel::fromPath(p);
    };
    f.fromPath[Frame::kElevation] = [](const std::string& p) -> std::shared_ptr<FrameComponent> {
        return FakeElevation::fromPath(p);
    };
    f.fromPath[Frame::kOrthomosaic] = [](const std::string& p) -> std::shared_ptr<FrameComponent> {
        return FakeOrthomosaic::fromPath(p);
    };
    f.fromPath[Frame::kShapes] = [](const std::string& p) -> std::shared_ptr<FrameComponent> {
        return FakeShapes::fromPath(p);
    };
    f.fromPath[Frame::kContours] = [](const std::string& p) -> std::shared_ptr<FrameComponent> {
        return FakeContours::fromPath(p);
    };
    // Passed on only once all the makers are set.
    setComponentFactory(f);
}

// A document root held in memory (the workspace's part in reading and writing documents).
class FakeDocument : public DocumentRoot, public std::enable_shared_from_this<FakeDocument> {
  public:
    // Position of the chunk with this key in insertion order. An unknown key gives the number of
    // chunks, so callers compare the result with the size before using it as an index.
    std::size_t chunkIndex(std::int32_t key) const override {
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t i = 0; i < chunks_.size(); ++i) {
            if (chunks_[i]->key() == key) {
                return i;
            }
        }
        return chunks_.size();
    }
    bool isLoaded() const override { return loaded_; }
    void setLoaded(bool loaded) override { loaded_ = loaded; }
    bool isModified() const override { return modified_; }
    void setModified(bool modified) override { modified_ = modified; }
    std::int32_t nextChunkKey() const override { return nextKey_; }
    void setNextChunkKey(std::int32_t key) override { nextKey_ = key; }
    std::int32_t activeChunkKey() const override { return activeKey_; }
    void setActiveChunkKey(std::int32_t key) override { activeKey_ = key; }
    std::string dataPath() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return dataPath_;
    }
    void setDataPath(const std::string& path) override {
        std::lock_guard<std::mutex> lock(mutex_);
        dataPath_ = path;
    }
    std::shared_ptr<MetaData> meta() const override { return meta_; }
    std::vector<std::shared_ptr<Chunk>> chunkHandles() const override {
        // Returns a copy of the list taken under the lock, so callers can walk it while chunks are
        // added. The chunks themselves are shared and are not loaded here, unlike in chunks.
        std::lock_guard<std::mutex> lock(mutex_);
        return chunks_;
    }
    std::vector<std::shared_ptr<Chunk>> chunks() const override {
        // The lock is released again before the loads below, so a chunk that calls a locking
        // method of this document while loading does not deadlock. The results of load are
        // ignored: a chunk that fails to load stays in the list.
        auto list = chunkHandles();
        for (const auto& c : list) {
            c->load(ProgressCallback());
        }
        return list;
    }
    std::shared_ptr<Chunk> addChunkWithKey(std::int32_t key) override {
        // The chunk gets a weak pointer back to the document, which avoids an ownership cycle. The
        // document must therefore be held by a shared_ptr; for one on the stack weak_from_this is
        // empty.
        auto chunk = Chunk::createInDocument(weak_from_this(), key);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const auto& c : chunks_) {
                if (c->key() == key) {
                    // A key already in use gives null and drops the chunk just created; the next
                    // key and the modified flag stay as they were.
                    return nullptr;
                }
            }
            chunks_.push_back(chunk);
        }
        // Keeps the next key above every key added here, also when keys come out of order:
        // starting from 0, adding key 5 makes it 6, and adding key 2 afterwards leaves it at 6.
        if (key >= nextKey_) {
            nextKey_ = key + 1;
        }
        modified_ = true;
        return chunk;
    }
    // Returns the previous setting in one atomic step, so a caller can put it back afterwards and
    // nested blocks work.
    bool blockNotifications(bool blocked) override { return blocked_.exchange(blocked); }
    bool notificationsBlocked() const { return blocked_; }

  private:
    // Guards chunks_ and dataPath_. The flags and keys below are atomics and are read and set
    // without it.
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Chunk>> chunks_;
    std::string dataPath_;
    std::shared_ptr<MetaData> meta_ = std::make_shared<MetaData>();
    // A new document counts as loaded and modified; a test that needs another starting state sets
    // it through the setters.
    std::atomic<bool> loaded_{true};
    std::atomic<bool> modified_{true};
    std::atomic<std::int32_t> nextKey_{0};
    std::atomic<std::int32_t> activeKey_{-1};
    std::atomic<bool> blocked_{false};
};

// A test whose project XML reads and writes through the storage with the disk fakes above as
// components; both are removed again afterwards.
class StorageTest : public ::testing::Test {
  protected:
    // A derived fixture that overrides SetUp or TearDown must call these versions too, or the
    // fakes are not installed or stay behind for the next test.
    void SetUp() override {
        installDiskFakes();
        installProjectXmlStorage();
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after a failed assertion in the test body, so a failing
        // test does not pass its storage and factory on to the next one in the same process.
        setProjectStorage(nullptr);
        setComponentFactory(ComponentFactory{});
    }
};

// True when something (file, folder, link target) exists at the path.
inline bool pathExists(const std::string& path) {
    // stat follows symbolic links, so a link whose target is gone counts as absent. Any other
    // failure of stat, such as a parent folder that may not be searched, gives false as well.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace orb::project_test
