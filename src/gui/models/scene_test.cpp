/*
 * Exercises the Scene from both ends: workspace changes made directly on it, and document edits
 * whose notifications reach Qt signals through the queue. Most tests follow one pattern: install a
 * workspace, build objects in it, drain the events this raised, attach a spy or a recording
 * lambda, then edit and drain again. Without that first drain the set-up's own notifications would
 * be counted with the edits under test. Nothing queued is delivered until the test thread pumps
 * events, so a test can check or change the state between an edit and its delivery.
 */
#include "gui/models/scene.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "document/model/document_signals.h"
#include "gui/models/testing/gui_test_support.h"

namespace orb {
namespace scene_test {

using testing::drainEvents;
using testing::ensureApplication;

class SceneTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The application must exist before events can be pumped; the drain then clears whatever
        // an earlier test in the process left queued.
        ensureApplication();
        drainEvents();
    }
};

TEST_F(SceneTest, SetWorkspaceAnnouncesLoadOrSave) {
    Scene scene;
    QSignalSpy loaded(&scene, &Scene::workspaceLoaded);
    QSignalSpy saved(&scene, &Scene::workspaceSaved);
    auto a = std::make_shared<Workspace>();
    auto b = std::make_shared<Workspace>();
    struct Step {
        std::shared_ptr<Workspace> w;
        int loaded, saved;
    };
    // null while none is installed: saved(null); a new one: loaded; the same again: saved.
    const Step steps[] = {{nullptr, 0, 1}, {a, 1, 1}, {a, 1, 2}, {b, 2, 2}, {nullptr, 3, 2}};
    // The expected counts are running totals: installing b after a raises loaded from 1 to 2 and
    // leaves saved at 2.
    for (const auto& s : steps) {
        scene.setWorkspace(s.w);
        EXPECT_EQ(loaded.count(), s.loaded);
        EXPECT_EQ(saved.count(), s.saved);
        EXPECT_EQ(scene.workspace(), s.w);
    }
    // The last load was the step that replaced b by nothing, so its signal carries null.
    EXPECT_EQ(loaded.last().at(0).value<Workspace*>(), nullptr);
}

// The new document must be installed before the signal goes out, and the receiver must be able to
// call back into the Scene from its slot.
TEST_F(SceneTest, ReceiverOfLoadSeesTheNewDocument) {
    Scene scene;
    auto w = std::make_shared<Workspace>();
    std::shared_ptr<Workspace> seen;
    QObject::connect(&scene, &Scene::workspaceLoaded,
                     [&](Workspace*) { seen = scene.workspace(); });
    scene.setWorkspace(w);
    EXPECT_EQ(seen, w);
}

TEST_F(SceneTest, ActiveChunkIsEmptyWithoutWorkspaceOrChunk) {
    Scene scene;
    EXPECT_EQ(scene.activeChunk(), nullptr);
    auto w = std::make_shared<Workspace>();
    scene.setWorkspace(w);
    EXPECT_EQ(scene.activeChunk(), nullptr);
    // The first chunk added becomes the active one without a further call.
    auto chunk = w->addChunk();
    EXPECT_EQ(scene.activeChunk(), chunk);
}

TEST_F(SceneTest, WorkerThreadNotificationsArriveInOrderInOneDrain) {
    Scene scene;
    auto w = std::make_shared<Workspace>();
    scene.setWorkspace(w);
    auto chunk = w->addChunk();
    auto camera = chunk->addCamera();
    drainEvents();
    QSignalSpy ready(&scene, &Scene::messageReady);
    std::vector<int> codes;
    std::vector<Qt::HANDLE> threads;
    QObject::connect(&scene, &Scene::cameraModified, [&](CameraBase* c, int code) {
        EXPECT_EQ(c, camera.get());
        codes.push_back(code);
        threads.push_back(QThread::currentThreadId());
    });
    std::thread worker([&] {
        for (int i = 0; i < 1000; ++i) {
            camera->notifyModified(static_cast<std::uint32_t>(i));
        }
    });
    // Joining first means that all 1000 changes are queued before the checks, and that the spy,
    // which counts on the emitting thread, is no longer being written.
    worker.join();
    EXPECT_TRUE(codes.empty()) << "nothing is delivered before the interface thread runs";
    drainEvents();
    // The first message of the batch raises the wake-up and the other 999 find it pending, so one
    // drain delivers them all.
    EXPECT_EQ(ready.count(), 1);
    ASSERT_EQ(codes.size(), 1000u);
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(codes[i], i);
        EXPECT_EQ(threads[i], QThread::currentThreadId());
    }
}

TEST_F(SceneTest, MessagesOfAnotherOrReplacedWorkspaceAreDropped) {
    Scene scene;
    auto installed = std::make_shared<Workspace>();
    auto other = std::make_shared<Workspace>();
    scene.setWorkspace(installed);
    auto mine = installed->addChunk();
    auto foreign = other->addChunk();
    auto loose = Chunk::create();  // belongs to no document
    drainEvents();
    QSignalSpy modified(&scene, &Scene::chunkModified);
    // Three cases are dropped here: a chunk of a workspace that is not installed, a chunk without
    // a workspace, and a notification without a chunk.
    foreign->notifyModified(4);
    loose->notifyModified(4);
    chunkModifiedSignal.emit(nullptr, 4);
    drainEvents();
    EXPECT_EQ(modified.count(), 0);

    mine->notifyModified(4);    // queued for the installed document...
    scene.setWorkspace(other);  // ...which is replaced before delivery
    // By now other is the current workspace, so this change passes while code 4, queued before the
    // switch, is discarded. The spy still stood at 0, so the total must be 1.
    foreign->notifyModified(8);
    drainEvents();
    ASSERT_EQ(modified.count(), 1);
    EXPECT_EQ(modified.at(0).at(0).value<Chunk*>(), foreign.get());
    EXPECT_EQ(modified.at(0).at(1).toInt(), 8);
}

TEST_F(SceneTest, MessagesCarryTheirOwners) {
    auto w = std::make_shared<Workspace>();
    auto chunk = w->addChunk();
    auto frame = chunk->currentFrame();
    auto camera = chunk->addCamera();
    struct Case {
        const char* what;
        SceneMessage message;
        // Whether the chunk and frame slots are expected to be filled afterwards.
        bool chunk, frame;
    };
    SceneMessage f;
    f.frame = frame;
    SceneMessage c;
    c.chunk = chunk;
    SceneMessage cam;
    cam.camera = camera;
    SceneMessage ws;
    ws.workspace = w;
    std::vector<Case> cases = {{"frame", f, true, true},
                               {"chunk", c, true, false},
                               {"camera", cam, true, false},
                               {"workspace", ws, false, false}};
    // No Scene is needed: owners are found by walking up from the primary object. A frame leads to
    // its chunk and on to the workspace, while a camera leaves the frame slot empty.
    for (auto& k : cases) {
        k.message.fillOwners();
        EXPECT_EQ(k.message.workspace, w) << k.what;
        EXPECT_EQ(k.message.chunk != nullptr, k.chunk) << k.what;
        EXPECT_EQ(k.message.frame != nullptr, k.frame) << k.what;
    }
}

TEST_F(SceneTest, ChangesMadeDuringDeliveryComeInTheNextBatch) {
    Scene scene;
    auto w = std::make_shared<Workspace>();
    scene.setWorkspace(w);
    auto chunk = w->addChunk();
    drainEvents();
    std::vector<int> order;
    QObject::connect(&scene, &Scene::chunkModified, [&](Chunk* c, int code) {
        order.push_back(code);
        // Only code 1 triggers the edit; reacting to 100 as well would queue a new change at every
        // delivery.
        if (code == 1) {
            c->notifyModified(100);  // a receiver edits the document
        }
    });
    chunk->notifyModified(1);
    chunk->notifyModified(2);
    // This dispatches only events posted before the call, so the wake-up raised by the nested edit
    // waits for the next drain and 100 comes after 2.
    QCoreApplication::sendPostedEvents();  // one drain
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    drainEvents();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 100}));
}

TEST_F(SceneTest, AFailingReceiverDoesNotStopTheBatch) {
    Scene scene;
    auto w = std::make_shared<Workspace>();
    scene.setWorkspace(w);
    auto chunk = w->addChunk();
    drainEvents();
    std::vector<int> codes;
    QObject::connect(&scene, &Scene::chunkModified, [&](Chunk*, int code) {
        codes.push_back(code);
        if (code == 1) {
            throw std::runtime_error("receiver failed");
        }
    });
    chunk->notifyModified(1);
    chunk->notifyModified(2);
    EXPECT_NO_THROW(drainEvents());
    EXPECT_EQ(codes, (std::vector<int>{1, 2}));
    // A further change must still get through: if the exception left the wake-up marked as
    // pending, no new one would be posted and 3 would never arrive.
    chunk->notifyModified(3);
    drainEvents();
    EXPECT_EQ(codes, (std::vector<int>{1, 2, 3}));
}

TEST_F(SceneTest, RemovedCameraStillArrivesWithAValidPointer) {
    Scene scene;
    auto w = std::make_shared<Workspace>();
    scene.setWorkspace(w);
    auto chunk = w->addChunk();
    auto camera = chunk->addCamera();
    const EntityKey key = camera->key;
    drainEvents();
    QSignalSpy modified(&scene, &Scene::cameraModified);
    camera->setLabel("gone");
    chunk->removeCamera(key);
    // With the camera out of the chunk and the test's own reference gone, the queued message is
    // what keeps it alive until delivery.
    camera.reset();
    std::string label;
    QObject::connect(&scene, &Scene::cameraModified,
                     [&](CameraBase* c, int) { label = c->label(); });
    drainEvents();
    EXPECT_EQ(label, "gone");
}

TEST_F(SceneTest, DestroyedSceneStopsListening) {
    auto w = std::make_shared<Workspace>();
    auto chunk = w->addChunk();
    // The signal is shared by the whole process, so the count is compared with its starting value,
    // not with zero.
    const std::size_t before = chunkModifiedSignal.connection_count();
    {
        Scene scene;
        scene.setWorkspace(w);
        EXPECT_EQ(chunkModifiedSignal.connection_count(), before + 1);
        chunk->notifyModified(4);  // pending when the scene dies
    }
    EXPECT_EQ(chunkModifiedSignal.connection_count(), before);
    // Both this change and the one left pending must pass without reaching the destroyed Scene.
    chunk->notifyModified(4);
    drainEvents();
}

}  // namespace scene_test
}  // namespace orb
