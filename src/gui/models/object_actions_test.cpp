/*
 * Checks the constant tables behind objectActionSets against literal expectations, and the two
 * lookup functions against the same rows. The first test walks the sets by position, so it depends
 * on the order of the sets but not on the order of rows inside one. The second reaches rows by set
 * name and source text and also probes lookups that must miss. Neither test changes any state, so
 * they can run in either order.
 */
#include "gui/models/object_actions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

// The object action catalogue against the record layout it describes: the sets in order with
// the sizes of their own entries (the command rows give the rest), the contexts, the checkable
// members, shared icons, and texts without mnemonics.

namespace orb {
namespace object_actions_test {

TEST(ObjectActions, SixteenSetsOfTheirOwn116ActionsInRecordOrder) {
    struct Size {
        const char* set;
        std::size_t count;
    };
    const Size sizes[] = {
        {"ChunkActions", 26},      {"CameraGroupActions", 5}, {"CameraActions", 27},
        {"MarkerActions", 15},     {"ScalebarActions", 7},    {"FilterActions", 6},
        {"PointCloudActions", 1},  {"DenseCloudActions", 1},  {"DepthMapsActions", 1},
        {"ModelActions", 3},       {"TiledModelActions", 1},  {"ElevationActions", 1},
        {"OrthomosaicActions", 2}, {"ShapesActions", 12},     {"ShapeGroupActions", 7},
        {"ContoursActions", 1},
    };
    const auto& sets = objectActionSets();
    // The loop below indexes sizes with the position of each set, so a differing number of sets
    // has to stop the test here.
    ASSERT_EQ(sets.size(), std::size(sizes));
    std::size_t total = 0;
    for (std::size_t i = 0; i < sets.size(); ++i) {
        EXPECT_STREQ(sets[i].name, sizes[i].set);
        EXPECT_EQ(sets[i].count, sizes[i].count) << sizes[i].set;
        total += sets[i].count;
        // Declared anew for each set: a text has to be unique within its set, since set and text
        // together are the key of findObjectAction, but two sets may share one.
        std::set<std::string> texts;
        for (std::size_t r = 0; r < sets[i].count; ++r) {
            const ObjectActionRow& row = sets[i].rows[r];
            EXPECT_EQ(std::strchr(row.text, '&'), nullptr) << row.text;
            EXPECT_TRUE(texts.insert(row.text).second) << sets[i].name << ": " << row.text;
            EXPECT_EQ(std::strncmp(row.member, "action", 6), 0) << row.member;
            EXPECT_GT(std::strlen(row.statusTip), 0u) << row.member;
        }
    }
    // The sizes above add up to this, for example 26 + 5 + 27 = 58 after the first three sets.
    // Adding an action means changing its set's size, this total and the test's name.
    EXPECT_EQ(total, 116u);
}

TEST(ObjectActions, ContextsCheckableMembersAndSharedIcons) {
    const ObjectActionSetRows* chunk = findObjectActionSet("ChunkActions");
    ASSERT_NE(chunk, nullptr);
    // The chunk's own entries translate in its set's context (its exports, in the main actions'
    // context, are the command rows'); the data components' in the main actions' context.
    for (std::size_t r = 0; r < chunk->count; ++r) {
        EXPECT_STREQ(chunk->rows[r].context, "ChunkActions") << r;
    }
    EXPECT_STREQ(findObjectAction("ModelActions", "Remove Model")->context, "Actions");
    EXPECT_STREQ(findObjectAction("CameraActions", "Rename...")->context, "CameraActions");
    std::set<std::string> checkable;
    for (const ObjectActionSetRows& set : objectActionSets()) {
        for (std::size_t r = 0; r < set.count; ++r) {
            if (set.rows[r].checkable) {
                checkable.insert(std::string(set.name) + "." + set.rows[r].member);
            }
        }
    }
    // Comparing the whole set catches a row that wrongly became checkable as well as one that
    // stopped being so.
    EXPECT_EQ(checkable,
              (std::set<std::string>{
                  "CameraGroupActions.actionSetTypeFolder",
                  "CameraGroupActions.actionSetTypeStation", "ShapesActions.actionBoundaryNone",
                  "ShapesActions.actionOuterBoundary", "ShapesActions.actionInnerBoundary"}));
    struct Icon {
        const char* set;
        const char* text;
        const char* icon;  // null: none
    };
    const Icon icons[] = {
        {"MarkerActions", "Remove Marker", "delete"},
        {"MarkerActions", "Remove Markers", "delete"},
        {"FilterActions", "Filter Photos by Marker", "filter_markers"},
        {"FilterActions", "Filter Photos by Markers", "filter_markers"},
        {"OrthomosaicActions", "Remove Orthophotos", "delete"},
        {"ChunkActions", "Remove Thumbnails", nullptr},
        {"ChunkActions", "Set Active", "tick"},
    };
    for (const Icon& i : icons) {
        const ObjectActionRow* row = findObjectAction(i.set, i.text);
        ASSERT_NE(row, nullptr) << i.text;
        if (i.icon == nullptr) {
            EXPECT_EQ(row->icon, nullptr) << i.text;
        } else {
            EXPECT_STREQ(row->icon, i.icon) << i.text;
        }
    }
    // Each miss has one cause: first a text that the existing set does not hold, then an unknown
    // set with a text that CameraActions does have.
    EXPECT_EQ(findObjectAction("MarkerActions", "Remove Chunks"), nullptr);
    EXPECT_EQ(findObjectAction("NoSuchActions", "Rename..."), nullptr);
}

}  // namespace object_actions_test
}  // namespace orb
