/*
 * Checks that the table's two views of its entities, the list in insertion order and the index in
 * ascending key order, stay in step through insert, remove and reorder. Refused calls must leave
 * both as they were.
 */
#include "document/model/entity_table.h"

#include <gtest/gtest.h>

namespace orb {
namespace entity_table_test {

// The table template reads nothing from an entity but its key, so this is enough to instantiate
// it.
struct Item {
    explicit Item(EntityKey k) : key(k) {}
    EntityKey key;
};

std::vector<EntityKey> listKeys(const EntityTable<Item>& t) {
    std::vector<EntityKey> out;
    for (const auto& e : t.list()) {
        out.push_back(e->key);
    }
    return out;
}

// Checking each insert here reports a duplicate key in a test's own setup.
EntityTable<Item> table(std::initializer_list<EntityKey> keys) {
    EntityTable<Item> t;
    for (EntityKey k : keys) {
        EXPECT_TRUE(t.insert(std::make_shared<Item>(k)));
    }
    return t;
}

TEST(EntityTable, KeepsCreationOrderAndAnsweresKeysInAscendingOrder) {
    auto t = table({5, 2, 9});
    EXPECT_EQ(listKeys(t), (std::vector<EntityKey>{5, 2, 9}));
    EXPECT_EQ(t.keys(), (KeySet{2, 5, 9}));
    // The argument is an ordered set, so 5 comes before 9 however it is written, and the absent 7
    // is skipped.
    const auto some = t.byKeys({9, 5, 7});
    ASSERT_EQ(some.size(), 2u);
    EXPECT_EQ(some[0]->key, 5u);
    EXPECT_EQ(some[1]->key, 9u);
    EXPECT_EQ(t.at(3), nullptr);
    EXPECT_EQ(t.byKey(7), nullptr);
    EXPECT_EQ(t.byKey(2)->key, 2u);
}

TEST(EntityTable, RefusesADuplicateKeyAndAnEmptyPointer) {
    auto t = table({1});
    EXPECT_FALSE(t.insert(std::make_shared<Item>(1)));
    EXPECT_FALSE(t.insert(nullptr));
    EXPECT_EQ(t.size(), 1u);
}

TEST(EntityTable, RemoveKeepsTheOrderOfTheRest) {
    auto t = table({5, 2, 9, 4});
    // Key 7 is absent and not counted, so three keys remove two entities.
    EXPECT_EQ(t.remove({2, 7, 4}), 2u);
    EXPECT_EQ(listKeys(t), (std::vector<EntityKey>{5, 9}));
    EXPECT_EQ(t.keys(), (KeySet{5, 9}));
}

TEST(EntityTable, ReorderAcceptsOnlyAPermutation) {
    struct Case {
        KeyOrder order;
        bool accepted;
        std::vector<EntityKey> after;
    };
    const Case cases[] = {
        {{9, 5, 2}, true, {9, 5, 2}},     {{2, 5, 9}, true, {2, 5, 9}},
        {{9, 4, 5}, false, {5, 2, 9}},     // unknown key, one missing
        {{9, 5}, false, {5, 2, 9}},        // one missing
        {{9, 5, 5}, false, {5, 2, 9}},     // repeated
        {{9, 5, 2, 2}, false, {5, 2, 9}},  // too long
        {{}, false, {5, 2, 9}},
    };
    for (const Case& c : cases) {
        // Each case starts from a new table, so an accepted order cannot affect the next case.
        auto t = table({5, 2, 9});
        EXPECT_EQ(t.reorder(c.order), c.accepted);
        EXPECT_EQ(listKeys(t), c.after);
        EXPECT_EQ(t.keys(), (KeySet{2, 5, 9}));
    }
}

}  // namespace entity_table_test

}  // namespace orb
