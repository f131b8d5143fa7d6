/*
 * Tests the document that owns the chunks: how it hands out keys, when it reads chunk archives,
 * whom it notifies, and what clearing, unloading and destroying leave behind. Two helpers change
 * process-wide state, the recorder by connecting to the workspaceModified signal and the scoped
 * storage by installing a project storage, and both undo it in their destructors so that no test
 * reaches the next. A recorder is made after the set-up whose notifications should not count.
 * Workspaces that receive chunks are made with make_shared, since adding a chunk throws without a
 * shared owner, as one test shows.
 */
#include "project/loading/workspace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "document/model/chunk.h"
#include "document/model/project_storage.h"
#include "document/photos/meta_data.h"
#include "foundation/exceptions.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace workspace_test {

// Records the document-level notifications while it lives.
class WorkspaceRecorder {
  public:
    // The signal is shared by all documents, so the recorder also hears workspaces other than the
    // one under test. Its own address is the key under which it is connected.
    WorkspaceRecorder() {
        workspaceModified.connect(this,
                                  [this](Workspace* w, int code) { calls.emplace_back(w, code); });
    }
    // The connected lambda holds this, so the connection has to end before the recorder does.
    ~WorkspaceRecorder() { workspaceModified.disconnect(this); }
    std::vector<int> codes() const {
        std::vector<int> out;
        for (const auto& c : calls) {
            out.push_back(c.second);
        }
        return out;
    }
    std::vector<std::pair<Workspace*, int>> calls;
};

// A storage that "reads" a chunk by setting its label to the archive path's text, or fails for
// paths containing "broken"; it counts the reads.
class FakeStorage : public ProjectStorage {
  public:
    bool readChunk(const std::shared_ptr<Chunk>& chunk) override {
        // Counted before the path is looked at, so a failed read counts too.
        ++reads;
        if (chunk->path().find("broken") != std::string::npos) {
            return false;
        }
        // Setting the label is part of reading and should not be announced. The earlier state is
        // put back afterwards, not plain false, because the caller may have blocked notifications
        // already.
        const bool was = chunk->blockNotifications(true);
        chunk->setLabel("read " + chunk->path());
        chunk->blockNotifications(was);
        chunk->setLoaded(true);
        // Comes after the label is set, so the chunk ends up unmodified whatever setLabel does to
        // the flag.
        chunk->setModifiedFlag(false);
        return true;
    }
    // The tests here read whole chunks and save nothing, so the other operations simply report
    // failure.
    bool readFrame(const std::shared_ptr<Frame>&) override { return false; }
    bool writeChunk(const std::shared_ptr<Chunk>&, const std::string&,
                    const ProgressCallback&) override {
        return false;
    }
    bool writeFrame(const std::shared_ptr<Frame>&, const std::string&,
                    const ProgressCallback&) override {
        return false;
    }
    std::atomic<int> reads{0};
};

// Installs a FakeStorage for the test's lifetime.
class ScopedStorage {
  public:
    ScopedStorage() : storage(std::make_shared<FakeStorage>()) { setProjectStorage(storage); }
    // Installs null, not whatever was there before, so two of these must not overlap: the inner
    // one would leave the outer one's test without a storage.
    ~ScopedStorage() { setProjectStorage(nullptr); }
    std::shared_ptr<FakeStorage> storage;
};

// An unloaded chunk with the key and archive path, as the document reader makes them.
std::shared_ptr<Chunk> addUnloaded(Workspace& w, std::int32_t key, const std::string& path) {
    // This call gives the chunk no frames and no label, so whatever a test later finds in it came
    // from a read.
    auto chunk = w.addChunkWithKey(key);
    chunk->setPath(path);
    // The two flags are set last, after the changes above, so the chunk looks like one that is
    // neither read nor edited.
    chunk->setLoaded(false);
    chunk->setModifiedFlag(false);
    return chunk;
}

TEST(Workspace, StartsEmptyLoadedAndModified) {
    auto w = std::make_shared<Workspace>();
    EXPECT_EQ(w->chunkCount(), 0u);
    EXPECT_EQ(w->nextChunkKey(), 0);
    // -1 means that no key is active.
    EXPECT_EQ(w->activeChunkKey(), -1);
    EXPECT_TRUE(w->isLoaded());
    EXPECT_TRUE(w->isModified());
    EXPECT_FALSE(w->notificationsBlocked());
    ASSERT_NE(w->meta(), nullptr);
    EXPECT_EQ(w->meta()->size(), 0u);
    EXPECT_EQ(w->activeChunk(), nullptr);
    // An index past the end gives null, not an exception.
    EXPECT_EQ(w->chunkAt(0), nullptr);
    EXPECT_EQ(w->path(), "");
    EXPECT_EQ(w->dataPath(), "");
}

// A chunk that leaves its document, however it leaves, is told how: held elsewhere it no longer
// counts as the document's, and the stay it had there says why.
TEST(Workspace, ChunksThatLeaveTheDocumentKnowHow) {
    struct Case {
        const char* how;
        ChunkDeparture departure;
    };
    const Case cases[] = {{"remove", ChunkDeparture::removed},
                          {"clear", ChunkDeparture::cleared},
                          {"unload", ChunkDeparture::closed},
                          {"destroy", ChunkDeparture::closed}};
    for (const Case& c : cases) {
        auto w = std::make_shared<Workspace>();
        const auto chunk = w->addChunk();
        const auto kept = w->addChunk();
        // Held by the test because the chunk drops its membership when it leaves; afterwards only
        // this pointer can tell the departure.
        const std::shared_ptr<ChunkMembership> stay = chunk->membership();
        ASSERT_NE(stay, nullptr);
        EXPECT_EQ(stay->departure(), ChunkDeparture::none);
        const std::string how = c.how;
        if (how == "remove") {
            w->removeChunks({chunk->key()});
            // Removing one chunk does not end the stay of the others.
            EXPECT_EQ(kept->membership()->departure(), ChunkDeparture::none);
        } else if (how == "clear") {
            w->clear();
        } else if (how == "unload") {
            (void)w->unload();
        } else {
            // Drops the only owner of the document. The chunk lives on because the test holds it,
            // and must no longer refer to the document.
            w.reset();
        }
        EXPECT_EQ(stay->departure(), c.departure) << how;
        EXPECT_FALSE(chunk->inDocument()) << how;
        EXPECT_EQ(chunk->key(), -1) << how;
        EXPECT_EQ(chunk->membership(), nullptr) << how;
    }
    EXPECT_EQ(Chunk::create()->membership(), nullptr) << "a chunk made outside a document";
}

TEST(Workspace, AddChunkOnNewDocumentGivesKeyZeroFrameAndLabel) {
    auto w = std::make_shared<Workspace>();
    WorkspaceRecorder rec;
    auto chunk = w->addChunk();
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk->key(), 0);
    EXPECT_EQ(chunk->label(), "Chunk 1");
    EXPECT_EQ(chunk->frameCount(), 1u);
    EXPECT_EQ(w->nextChunkKey(), 1);
    // The new frame and label send nothing of their own: the whole addition is one notification.
    EXPECT_EQ(rec.codes(), std::vector<int>{kWorkspaceChunks});
    EXPECT_EQ(rec.calls[0].first, w.get());
    EXPECT_EQ(w->activeChunk(), chunk);
    // Adding a chunk does not make it active. The line above finds it only because the first chunk
    // stands in while no key is set.
    EXPECT_EQ(w->activeChunkKey(), -1);
    EXPECT_EQ(chunk->index(), 0u);  // the chunk reaches its document
}

TEST(Workspace, AddChunkNumbersPastTheLargestChunkLabel) {
    struct Case {
        std::vector<std::string> labels;
        std::string expected;
    };
    // Only labels starting with "Chunk", in that case, and followed by a number count: of 3 and 10
    // the larger wins and gives 11. Leading spaces and a plus sign are accepted, text after the
    // digits is ignored (2a counts as 2), and a negative number does not lower the start from 1. A
    // number too large for 32 bits counts as 2147483647, and adding one must not wrap, hence
    // 2147483648.
    const Case kCases[] = {
        {{}, "Chunk 1"},
        {{"Copy of Chunk 7", "chunk 9", "Dense"}, "Chunk 1"},
        {{"Chunk 3", "Chunk 10"}, "Chunk 11"},
        {{"Chunk 2a"}, "Chunk 3"},
        {{"Chunk -4"}, "Chunk 1"},
        {{"Chunk   +5"}, "Chunk 6"},
        {{"Chunk x"}, "Chunk 1"},
        {{"Chunk 99999999999999999999"}, "Chunk 2147483648"},
    };
    for (const Case& c : kCases) {
        auto w = std::make_shared<Workspace>();
        for (std::size_t i = 0; i < c.labels.size(); ++i) {
            w->addChunkWithKey(static_cast<std::int32_t>(i))->setLabel(c.labels[i]);
        }
        EXPECT_EQ(w->addChunk()->label(), c.expected) << ::testing::PrintToString(c.labels);
    }
}

TEST(Workspace, AddChunkWithKeyRaisesButNeverLowersTheNextKey) {
    struct Case {
        std::int32_t next, key, expected;
    };
    // The next key becomes the larger of itself and key + 1: 3 and 7 give 8, while 10 and 7 stay
    // at 10. Key -1 gives 0, which changes nothing. The largest key has no successor, so the next
    // key stops at 2147483647 instead of overflowing.
    const Case kCases[] = {{3, 7, 8}, {10, 7, 10}, {0, -1, 0}, {5, 2147483647, 2147483647}};
    for (const Case& c : kCases) {
        auto w = std::make_shared<Workspace>();
        w->setNextChunkKey(c.next);
        WorkspaceRecorder rec;
        auto chunk = w->addChunkWithKey(c.key);
        EXPECT_EQ(w->nextChunkKey(), c.expected) << c.next << " " << c.key;
        EXPECT_EQ(chunk->key(), c.key);
        EXPECT_EQ(chunk->frameCount(), 0u);
        EXPECT_EQ(chunk->label(), "");
        EXPECT_EQ(rec.codes(), std::vector<int>{kWorkspaceChunks});
    }
}

TEST(Workspace, AddChunkWithATakenKeyKeepsBothInTheListAndTheNewestInTheMap) {
    auto w = std::make_shared<Workspace>();
    auto first = w->addChunkWithKey(4);
    auto second = w->addChunkWithKey(4);
    EXPECT_EQ(w->chunkCount(), 2u);
    EXPECT_EQ(w->chunkByKey(4), second);
    // With a doubled key the two lookups disagree: chunkByKey gives the second chunk, which stands
    // at index 1, while the search by index stops at the first match.
    EXPECT_EQ(w->chunkIndex(4), 0u);  // first in document order
}

TEST(Workspace, InsertChunkRefusesChunksWithAKeyOrADocument) {
    auto w = std::make_shared<Workspace>();
    auto other = std::make_shared<Workspace>();
    auto owned = other->addChunkWithKey(0);
    auto keyed = Chunk::create();
    // Has a key but no document, so the key alone must cause the refusal.
    keyed->attach({}, 5);
    // The reverse case: its key is -1, like that of a free chunk, so only its document can give it
    // away.
    auto keyless = other->addChunkWithKey(-1);  // a chunk element without an id
    // Made after the other workspace got its chunks, whose notifications would be recorded here as
    // well.
    WorkspaceRecorder rec;
    EXPECT_FALSE(w->insertChunk(keyless));
    EXPECT_FALSE(w->insertChunk(owned));
    EXPECT_FALSE(w->insertChunk(keyed));
    EXPECT_FALSE(w->insertChunkWithKey(9, owned));
    EXPECT_FALSE(w->insertChunk(nullptr));
    EXPECT_EQ(w->chunkCount(), 0u);
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_EQ(owned->key(), 0);
}

TEST(Workspace, InsertChunkTakesNextKeyAndInsertWithKeyRaisesIt) {
    auto w = std::make_shared<Workspace>();
    w->setNextChunkKey(3);
    auto a = Chunk::create();
    ASSERT_TRUE(w->insertChunk(a));
    EXPECT_EQ(a->key(), 3);
    EXPECT_EQ(w->nextChunkKey(), 4);
    auto b = Chunk::create();
    // Key 12 lies beyond the next key 4, so the next key jumps to 13 and 4 to 11 are passed over.
    ASSERT_TRUE(w->insertChunkWithKey(12, b));
    EXPECT_EQ(b->key(), 12);
    EXPECT_EQ(w->nextChunkKey(), 13);
    EXPECT_EQ(w->chunkKeys(), (std::vector<std::int32_t>{3, 12}));
    EXPECT_EQ(b->index(), 1u);
}

TEST(Workspace, ChunksByKeysAreInAscendingKeyOrderAndSkipAbsentKeys) {
    auto w = std::make_shared<Workspace>();
    for (std::int32_t key : {9, 4, 2}) {
        w->addChunkWithKey(key);
    }
    std::vector<std::int32_t> keys;
    // Key 100 names no chunk and is dropped; it leaves no null entry in the result.
    for (const auto& c : w->chunksByKeys({9, 2, 4, 100})) {
        keys.push_back(c->key());
    }
    EXPECT_EQ(keys, (std::vector<std::int32_t>{2, 4, 9}));
    EXPECT_EQ(w->chunkKeys(), (std::vector<std::int32_t>{9, 4, 2}));
    EXPECT_EQ(w->chunkKeySet(), (ChunkKeySet{2, 4, 9}));
    EXPECT_EQ(w->chunkIndex(4), 1u);
    // An absent key gives the number of chunks, here 3, as its index, so a caller must compare
    // with the count before using it.
    EXPECT_EQ(w->chunkIndex(5), 3u);
    EXPECT_EQ(w->chunkByKey(5), nullptr);
}

TEST(Workspace, OnlyTheLoadingAccessorsReadChunkArchives) {
    ScopedStorage storage;
    auto w = std::make_shared<Workspace>();
    auto a = addUnloaded(*w, 0, "/p/0/chunk.zip");
    auto b = addUnloaded(*w, 1, "/p/1/chunk.zip");
    (void)w->chunkHandles();
    (void)w->chunkAt(1);
    (void)w->chunksByKeysNoLoad({0, 1});
    (void)w->activeChunkNoLoad();
    (void)w->chunkKeys();
    (void)w->transformedChunkKeys();
    // None of the calls above may touch the storage, not even chunkAt, which hands out the chunk
    // unread.
    EXPECT_EQ(storage.storage->reads, 0);
    EXPECT_FALSE(a->isLoaded());

    // Reads the chunk asked for and leaves its neighbour unread.
    EXPECT_EQ(w->chunkByKey(1), b);
    EXPECT_TRUE(b->isLoaded());
    EXPECT_FALSE(a->isLoaded());
    EXPECT_EQ(w->activeChunk(), a);  // no active key: the first chunk
    EXPECT_TRUE(a->isLoaded());
    EXPECT_EQ(a->label(), "read /p/0/chunk.zip");
    EXPECT_EQ(storage.storage->reads, 2);
    (void)w->chunks();
    EXPECT_EQ(storage.storage->reads, 2);  // loaded chunks are not read again
}

TEST(Workspace, ALoadingAccessorLetsTheReadFailureThrough) {
    ScopedStorage storage;
    auto w = std::make_shared<Workspace>();
    auto good = addUnloaded(*w, 0, "/p/0/chunk.zip");
    // The word "broken" in the path makes FakeStorage return false, which the workspace turns into
    // an exception naming that path.
    auto bad = addUnloaded(*w, 1, "/p/broken/chunk.zip");
    try {
        (void)w->chunks();
        FAIL() << "no exception";
    } catch (const disk_io_error& e) {
        EXPECT_EQ(std::string(e.what()), "Can't read project: /p/broken/chunk.zip");
    }
    EXPECT_TRUE(good->isLoaded());  // loaded before the failing one: stays loaded
    EXPECT_FALSE(bad->isLoaded());
}

TEST(Workspace, ActiveChunkFallsBackToTheFirstChunk) {
    auto w = std::make_shared<Workspace>();
    auto a = w->addChunkWithKey(0);
    auto b = w->addChunkWithKey(1);
    WorkspaceRecorder rec;
    w->setActiveChunk(b);
    EXPECT_EQ(w->activeChunkKey(), 1);
    EXPECT_EQ(w->activeChunk(), b);
    w->setActiveChunk(b);  // unchanged: nothing sent
    EXPECT_EQ(rec.codes(), std::vector<int>{kWorkspaceActiveChunk});
    w->setActiveChunkKey(42);  // names no chunk
    EXPECT_EQ(w->activeChunk(), a);
    w->setActiveChunk(nullptr);
    EXPECT_EQ(w->activeChunkKey(), -1);
    // The key changed three times, to 1, 42 and -1, but only two notifications are expected.
    EXPECT_EQ(rec.codes(), (std::vector<int>{kWorkspaceActiveChunk, kWorkspaceActiveChunk}));
}

TEST(Workspace, BlockedNotificationsCallNoListener) {
    auto w = std::make_shared<Workspace>();
    WorkspaceRecorder rec;
    // Returns the earlier state, false here and true below, so a caller can put it back.
    EXPECT_FALSE(w->blockNotifications(true));
    w->addChunk();
    w->notifyModified(kWorkspaceMeta);
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_TRUE(w->blockNotifications(false));
    w->notifyModified(kWorkspaceMeta);
    // What was held back is dropped, not queued: only the call made after unblocking arrives.
    EXPECT_EQ(rec.codes(), std::vector<int>{kWorkspaceMeta});
}

TEST(Workspace, AListenerMayCallBackIntoTheDocument) {
    auto w = std::make_shared<Workspace>();
    // A value the count cannot have here, so a listener that never ran would show.
    std::size_t seen = 99;
    // Only its address matters, as the key for connecting and disconnecting.
    const int owner = 0;
    workspaceModified.connect(&owner, [&](Workspace* doc, int) { seen = doc->chunkCount(); });
    w->addChunkWithKey(0);  // would deadlock if the lock were held while notifying
    workspaceModified.disconnect(&owner);
    EXPECT_EQ(seen, 1u);
}

// Chunk archives are placed and named against these paths, so they must mean the same after the
// working folder changes.
TEST(Workspace, PathsAreStoredAbsoluteWithLinksResolved) {
    ScratchDirectory dir;
    // The scratch folder may itself be reached through a link, so the expected paths start from
    // its resolved form.
    const std::string root = std::filesystem::canonical(dir.path()).string();
    std::filesystem::create_directories(dir / "real/p.files");
    std::filesystem::create_directories(dir / "elsewhere");
    std::filesystem::create_directory_symlink(dir / "real", dir / "link");
    auto w = std::make_shared<Workspace>();
    {
        // The relative paths are resolved inside this scope, against "elsewhere". The checks come
        // after it, so a path kept relative would fail them.
        ScopedWorkingDirectory cwd(dir / "elsewhere");
        // From "elsewhere", "../link" leads to "real", giving real/p.orx. The file itself does not
        // exist, and need not.
        w->setPath("../link/./p.orx");
        w->setDataPath("../link/p.files/new/../project.zip");
    }
    EXPECT_EQ(w->path(), root + "/real/p.orx");
    EXPECT_EQ(w->dataPath(), root + "/real/p.files/project.zip");
    EXPECT_EQ(w->dataFolder(), root + "/real/p.files");
    // An empty path stays empty and does not turn into the working folder.
    w->setPath("");
    EXPECT_EQ(w->path(), "");
}

TEST(Workspace, ClearEmptiesButKeepsDataPathKeysAndMetadataObject) {
    auto w = std::make_shared<Workspace>();
    w->addChunk();
    w->setPath("/p/x.orx");
    w->setDataPath("/p/x.files/project.zip");
    w->setActiveChunkKey(0);
    auto meta = w->meta();
    meta->setValue("a", "b");
    WorkspaceRecorder rec;
    w->clear();
    EXPECT_EQ(w->chunkCount(), 0u);
    EXPECT_EQ(w->path(), "");
    EXPECT_EQ(w->dataPath(), "/p/x.files/project.zip");
    // Keys are not given out again after clearing: the next chunk would get 1, not 0.
    EXPECT_EQ(w->nextChunkKey(), 1);
    // The active key stays although no chunk has it any more.
    EXPECT_EQ(w->activeChunkKey(), 0);
    EXPECT_EQ(meta->size(), 0u);  // emptied in place
    EXPECT_EQ(w->meta(), meta);
    EXPECT_TRUE(w->isLoaded());
    EXPECT_FALSE(w->isModified());
    EXPECT_EQ(rec.codes(), std::vector<int>{kWorkspaceChunks});
}

TEST(Workspace, UnloadWarnsOnceForAModifiedDocumentAndSendsNothing) {
    struct Case {
        bool modified;
        std::string output;
    };
    const Case kCases[] = {{true, "warning: unloading modified document\n"}, {false, ""}};
    for (const Case& c : kCases) {
        auto w = std::make_shared<Workspace>();
        w->addChunk();
        w->setPath("/p/x.orx");
        // Set after the chunk and the path, so that the case alone decides the flag.
        w->setModified(c.modified);
        WorkspaceRecorder rec;
        // Capturing starts just before the unload, so the text compared is what unloading wrote.
        testing::LogCapture log;
        EXPECT_TRUE(w->unload());
        EXPECT_EQ(log.out(), c.output);
        EXPECT_TRUE(rec.calls.empty());
        EXPECT_EQ(w->chunkCount(), 0u);
        EXPECT_FALSE(w->isLoaded());
        EXPECT_FALSE(w->isModified());
        // Unlike clear, unload keeps the project path.
        EXPECT_EQ(w->path(), "/p/x.orx");
        EXPECT_EQ(w->nextChunkKey(), 1);
    }
}

TEST(Workspace, OperationsNeedingASharedOwnerThrowBadWeakPtr) {
    // Lives on the stack on purpose: no shared_ptr owns it, so it cannot give a chunk a pointer to
    // its document.
    Workspace w;
    EXPECT_THROW(w.addChunkWithKey(0), std::bad_weak_ptr);
    EXPECT_THROW(w.addChunk(), std::bad_weak_ptr);
    EXPECT_EQ(w.nextChunkKey(), 1);  // advanced before the failure
    EXPECT_THROW((void)w.insertChunk(Chunk::create()), std::bad_weak_ptr);
    EXPECT_EQ(w.chunkCount(), 0u);
    EXPECT_EQ(w.chunkKeys().size(), 0u);  // the lock was released on the way out
}

TEST(Workspace, SelectedEnabledAndTransformedKeys) {
    auto w = std::make_shared<Workspace>();
    auto a = w->addChunkWithKey(0);
    auto b = w->addChunkWithKey(1);
    auto c = w->addChunkWithKey(2);
    b->setSelected(true);
    c->setSelected(true);
    a->setEnabled(false);
    ChunkTransform t;
    t.hasRotation = t.hasTranslation = t.hasScale = true;
    c->setTransform(t);
    // A chunk counts as transformed only with rotation, translation and scale all present, so
    // without the scale the first chunk is not in the set.
    t.hasScale = false;
    a->setTransform(t);
    EXPECT_EQ(w->selectedChunkKeys(), (ChunkKeySet{1, 2}));
    // Chunks start enabled, so only the one switched off above is absent.
    EXPECT_EQ(w->enabledChunkKeys(), (ChunkKeySet{1, 2}));
    EXPECT_EQ(w->transformedChunkKeys(), (ChunkKeySet{2}));
}

TEST(Workspace, DestructorDeletesQueuedFoldersOnly) {
    ScratchDirectory dir;
    const std::string queued = dir / "queued";
    const std::string kept = dir / "kept";
    std::filesystem::create_directories(queued + "/inner");
    std::filesystem::create_directories(kept);
    {
        // The only owner ends with this scope, so the folders are already dealt with when the
        // checks below run.
        auto w = std::make_shared<Workspace>();
        // The queued folder holds another one, so deletion has to take its contents too.
        w->addFolderRemovedOnDestroy(queued);
        EXPECT_EQ(w->foldersRemovedOnDestroy(), std::vector<std::string>{queued});
    }
    EXPECT_FALSE(std::filesystem::exists(queued));
    EXPECT_TRUE(std::filesystem::exists(kept));
}

TEST(Workspace, FlagsAndKeysMayBeUsedFromSeveralThreads) {
    // The flags and keys are atomic: concurrent writers and readers see whole values only.
    auto w = std::make_shared<Workspace>();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The number is captured by value because the loop changes it while the threads are
        // starting.
        threads.emplace_back([&w, t] {
            for (int i = 0; i < 1000; ++i) {
                w->setModified((i + t) % 2 == 0);
                w->setActiveChunkKey(t);
                (void)w->addChunkWithKey(t * 1000 + i);
                (void)w->isLoaded();
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    // The four threads use separate keys, 0 to 3999 in all, so a lower count would mean a lost
    // addition. The next key ends at 3999 + 1 = 4000 in whatever order the chunks arrive.
    EXPECT_EQ(w->chunkCount(), 4000u);
    EXPECT_EQ(w->nextChunkKey(), 3 * 1000 + 999 + 1);
    // Which thread writes last is not fixed, so only the range 0 to 3 can be checked.
    const std::int32_t active = w->activeChunkKey();
    EXPECT_TRUE(active >= 0 && active < 4);
}

}  // namespace workspace_test

}  // namespace orb
