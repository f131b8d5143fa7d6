/*
 * Runs one set of cases against both kinds of entity, markers and scale bars. A small traits
 * struct for each kind tells how to make one, which two signals it uses and what a sample
 * reference looks like, and the typed suite takes that struct as its parameter. Most cases make
 * the entity, start recording, clear the chunk's modified flag, and then check storage, flag and
 * signals separately. The last two cases cover what is not shared: the ends of a scale bar, and a
 * marker that outlives its chunk.
 */
#include "document/model/internal/chunk_entity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/document_signals.h"
#include "document/model/marker.h"
#include "document/model/scalebar.h"

namespace orb {
namespace chunk_entity_test {

// How to make each kind and which signals and reference record it uses.
struct MarkerKind {
    using Entity = MarkerBase;
    static std::shared_ptr<MarkerBase> make(Chunk& chunk) { return chunk.addMarker(); }
    static sigslot::signal1<MarkerBase*>& modified() { return markerModifiedSignal; }
    static sigslot::signal1<MarkerBase*>& selected() { return markerSelectedSignal; }
    static MarkerReference reference() {
        MarkerReference r;
        r.location = vector3<double>(1, 2, 3);
        r.hasLocation = true;
        r.enabled = false;
        return r;
    }
};

struct ScalebarKind {
    using Entity = ScalebarBase;
    // A scale bar needs two ends, so each call also adds two cameras. C++ does not fix which
    // argument is evaluated first, so no case may rely on which camera becomes point 0.
    static std::shared_ptr<ScalebarBase> make(Chunk& chunk) {
        return chunk.addCameraScalebar(chunk.addCamera(), chunk.addCamera());
    }
    static sigslot::signal1<ScalebarBase*>& modified() { return scalebarModifiedSignal; }
    static sigslot::signal1<ScalebarBase*>& selected() { return scalebarSelectedSignal; }
    static ScalebarReference reference() { return {2.5, 0.01, true, true, false}; }
};

// Records the entities a kind's two signals announce; disconnects on destruction.
template <class Kind>
struct Announcements {
    using Entity = typename Kind::Entity;
    std::vector<Entity*> modified;
    std::vector<Entity*> selected;
    Announcements() {
        // The address of this object is the key of the connection, and the destructor disconnects
        // by the same key. The signals are global, so a connection left behind would call into a
        // dead object in the next case.
        Kind::modified().connect(this, [this](Entity* e) { modified.push_back(e); });
        Kind::selected().connect(this, [this](Entity* e) { selected.push_back(e); });
    }
    ~Announcements() {
        Kind::modified().disconnect(this);
        Kind::selected().disconnect(this);
    }
    // A copy would have another address and so no connection of its own, while its destructor
    // would still try to disconnect.
    Announcements(const Announcements&) = delete;
    Announcements& operator=(const Announcements&) = delete;
};

template <class Kind>
class ChunkEntityTest : public ::testing::Test {};

using Kinds = ::testing::Types<MarkerKind, ScalebarKind>;
// Each TYPED_TEST below runs once for each kind, with TypeParam as the traits struct.
TYPED_TEST_SUITE(ChunkEntityTest, Kinds);

TYPED_TEST(ChunkEntityTest, LabelAndReferenceMarkModifiedAndAnnounce) {
    auto chunk = Chunk::create();
    auto e = TypeParam::make(*chunk);
    // Recording starts after the entity is made, so only the two setters below are counted.
    Announcements<TypeParam> seen;
    chunk->setModifiedFlag(false);
    e->setLabel("a");
    EXPECT_EQ(e->label(), "a");
    EXPECT_TRUE(chunk->modifiedFlag());
    // Cleared between the two setters, so that each has to set the flag by itself.
    chunk->setModifiedFlag(false);
    e->setReference(TypeParam::reference());
    EXPECT_EQ(e->reference(), TypeParam::reference());
    EXPECT_TRUE(chunk->modifiedFlag());
    ASSERT_EQ(seen.modified.size(), 2u);
    EXPECT_EQ(seen.modified[0], e.get());
    EXPECT_EQ(seen.modified[1], e.get());
    EXPECT_TRUE(seen.selected.empty());
}

TYPED_TEST(ChunkEntityTest, MetaMarksModifiedWithoutAnnouncing) {
    auto chunk = Chunk::create();
    auto e = TypeParam::make(*chunk);
    ASSERT_NE(e->meta(), nullptr);
    Announcements<TypeParam> seen;
    chunk->setModifiedFlag(false);
    auto meta = std::make_shared<MetaData>();
    e->setMeta(meta);
    // The same pointer comes back: the map is replaced as a whole and not copied into the old one.
    EXPECT_EQ(e->meta(), meta);
    EXPECT_TRUE(chunk->modifiedFlag());
    EXPECT_TRUE(seen.modified.empty());
}

TYPED_TEST(ChunkEntityTest, SelectionAnnouncesOnlyChangesAndLeavesModifiedAlone) {
    auto chunk = Chunk::create();
    auto e = TypeParam::make(*chunk);
    Announcements<TypeParam> seen;
    chunk->setModifiedFlag(false);
    // A new entity is not selected, so this is no change. The second call is the one that
    // announces, and the third repeats it, which leaves one signal.
    e->setSelected(false);
    e->setSelected(true);
    e->setSelected(true);
    EXPECT_TRUE(e->selected());
    ASSERT_EQ(seen.selected.size(), 1u);
    EXPECT_EQ(seen.selected[0], e.get());
    // Selection is not treated as a change worth saving, so the chunk's flag stays clear.
    EXPECT_FALSE(chunk->modifiedFlag());
    EXPECT_TRUE(seen.modified.empty());
}

TYPED_TEST(ChunkEntityTest, BlockedNotificationsStillStoreAndMarkModified) {
    auto chunk = Chunk::create();
    auto e = TypeParam::make(*chunk);
    Announcements<TypeParam> seen;
    // Returns the earlier state, so a caller can put it back afterwards.
    EXPECT_FALSE(e->blockNotifications(true));
    EXPECT_TRUE(e->notificationsBlocked());
    chunk->setModifiedFlag(false);
    e->setLabel("b");
    e->setSelected(true);
    // The direct calls are silenced as well, because the check sits in the notifying methods and
    // not in the setters.
    e->notifyModified();
    e->notifySelected();
    EXPECT_EQ(e->label(), "b");
    EXPECT_TRUE(e->selected());
    EXPECT_TRUE(chunk->modifiedFlag());
    EXPECT_TRUE(seen.modified.empty());
    EXPECT_TRUE(seen.selected.empty());
    EXPECT_TRUE(e->blockNotifications(false));
    // What was held back is not sent later: after unblocking, each signal arrives once, from these
    // two calls.
    e->notifyModified();
    e->notifySelected();
    EXPECT_EQ(seen.modified.size(), 1u);
    EXPECT_EQ(seen.selected.size(), 1u);
}

TYPED_TEST(ChunkEntityTest, ListenersRunWithoutTheEntityLock) {
    auto chunk = Chunk::create();
    auto e = TypeParam::make(*chunk);
    std::vector<std::string> labels;
    int owner = 0;
    // Reading the entity back from inside the call would deadlock if the mutex were still held.
    TypeParam::modified().connect(&owner, [&](typename TypeParam::Entity* x) {
        labels.push_back(x->label());
        (void)x->reference();
        (void)x->meta();
    });
    // The setter has stored the label before it emits, so the listener already reads "c"; the
    // reference change then calls it a second time with the same label.
    e->setLabel("c");
    e->setReference(TypeParam::reference());
    TypeParam::modified().disconnect(&owner);
    EXPECT_EQ(labels, (std::vector<std::string>{"c", "c"}));
}

TYPED_TEST(ChunkEntityTest, CopyTakesAnIndependentCopyAndAnnouncesNothing) {
    auto chunk = Chunk::create();
    auto a = TypeParam::make(*chunk);
    auto b = TypeParam::make(*chunk);
    a->setLabel("source");
    a->setSelected(true);
    a->setReference(TypeParam::reference());
    a->meta()->setValue("k", "v");
    Announcements<TypeParam> seen;
    b->copyFrom(*a);
    // Copying onto itself returns early and must leave the values from the first copy in place.
    b->copyFrom(*b);
    EXPECT_EQ(b->label(), "source");
    EXPECT_TRUE(b->selected());
    EXPECT_EQ(b->reference(), TypeParam::reference());
    EXPECT_EQ(b->meta()->value("k"), "v");
    // The maps are different objects, so changing the source's value to "w" afterwards leaves the
    // copy at "v".
    EXPECT_NE(b->meta(), a->meta());
    a->meta()->setValue("k", "w");
    EXPECT_EQ(b->meta()->value("k"), "v");
    EXPECT_TRUE(seen.modified.empty());
    EXPECT_TRUE(seen.selected.empty());
}

TEST(ChunkEntity, ScalebarCopyKeepsItsEnds) {
    auto chunk = Chunk::create();
    auto a = ScalebarKind::make(*chunk);
    auto b = ScalebarKind::make(*chunk);
    // Taken before the copy, to compare with afterwards: the shared copy covers label, selection,
    // reference and metadata, but not the ends.
    const auto b0 = b->point0Camera();
    const auto b1 = b->point1Camera();
    ASSERT_NE(b0, nullptr);
    b->copyFrom(*a);
    EXPECT_EQ(b->point0Camera(), b0);
    EXPECT_EQ(b->point1Camera(), b1);
    EXPECT_NE(b->point0Camera(), a->point0Camera());
}

TEST(ChunkEntity, ChunkIsEmptyOnceTheChunkIsGone) {
    // Declared outside the block, so the marker outlives its chunk.
    std::shared_ptr<MarkerBase> m;
    {
        auto chunk = Chunk::create();
        m = chunk->addMarker();
        EXPECT_EQ(m->chunk(), chunk);
    }
    // The marker's weak link does not keep its owner alive, so the chunk comes back empty and not
    // dangling.
    EXPECT_EQ(m->chunk(), nullptr);
    m->setLabel("orphan");  // marks nothing, must not crash
    EXPECT_EQ(m->label(), "orphan");
}

}  // namespace chunk_entity_test

}  // namespace orb
