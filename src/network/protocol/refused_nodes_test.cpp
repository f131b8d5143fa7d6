#include "network/protocol/refused_nodes.h"

#include <gtest/gtest.h>

#include <string>

#include "network/protocol/protocol_records.h"

namespace orb {
namespace refused_nodes_test {

RefusedNode refusal(const std::string& address, const std::string& version = "2.1.0.7",
                    const std::string& reason = "Version mismatch") {
    return {address, version, reason, "2.1.0.8"};
}

// A node refused once a second is one entry, counted, with its first and latest time; another
// address, version or reason is an entry of its own, and the latest comes first.
TEST(RefusedNodes, RepeatedRefusalsAreCountedInOneEntry) {
    RefusedNodes record;
    for (std::time_t t = 100; t < 110; ++t) {
        record.add(refusal("10.0.0.5"), t);
    }
    record.add(refusal("10.0.0.5", "2.1.0.9"), 110);
    record.add(refusal("10.0.0.5", "2.1.0.7", "Invalid version"), 111);
    record.add(refusal("10.0.0.6"), 112);
    const std::vector<RefusedNode> list = record.list(112);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].address, "10.0.0.6");
    EXPECT_EQ(list[3].address, "10.0.0.5");
    EXPECT_EQ(list[3].version, "2.1.0.7");
    EXPECT_EQ(list[3].reason, "Version mismatch");
    EXPECT_EQ(list[3].nodesVersion, "2.1.0.8");
    EXPECT_EQ(list[3].count, 10u);
    EXPECT_EQ(list[3].firstTime, 100);
    EXPECT_EQ(list[3].lastTime, 109);
    const Json::Value json = refusedNodeToJson(list[3]);
    EXPECT_EQ(json["count"], Json::Value(10u));
    EXPECT_EQ(json["nodes_version"], Json::Value("2.1.0.8"));
    EXPECT_EQ(json["last_time"], Json::Value(109u));
    EXPECT_FALSE(refusedNodeToJson(RefusedNode{"a", "v", "r", ""}).isMember("nodes_version"));
}

// However a peer varies what it claims, the record holds at most kMaxEntries entries (the one
// refused longest ago gives way) and no version text longer than the protocol's names; an entry
// not refused again for kMaxAgeSeconds goes, one refused just inside that stays.
TEST(RefusedNodes, TheRecordIsBoundedInCountSizeAndAge) {
    RefusedNodes record;
    const std::size_t n = RefusedNodes::kMaxEntries;
    for (std::size_t i = 0; i <= n; ++i) {
        record.add(refusal("10.0.0.1", "v" + std::to_string(i)),
                   1000 + static_cast<std::time_t>(i));
    }
    std::vector<RefusedNode> list = record.list(1000 + static_cast<std::time_t>(n));
    ASSERT_EQ(list.size(), n);
    EXPECT_EQ(list.front().version, "v" + std::to_string(n));
    EXPECT_EQ(list.back().version, "v1");  // v0 gave way
    record.add(refusal("10.0.0.2", std::string(kMaxNameBytes + 1, 'x')), 2000);
    record.add(refusal("10.0.0.3", std::string(kMaxNameBytes, 'x')), 2000);
    list = record.list(2000);
    ASSERT_EQ(list.size(), n);
    EXPECT_EQ(list[0].address, "10.0.0.3");  // the latest first
    EXPECT_EQ(list[0].version.size(), kMaxNameBytes);
    EXPECT_EQ(list[1].address, "10.0.0.2");
    EXPECT_EQ(list[1].version, "");
    const std::time_t last = 2000;
    EXPECT_EQ(record.list(last + RefusedNodes::kMaxAgeSeconds).size(), 2u);
    EXPECT_EQ(record.list(last + RefusedNodes::kMaxAgeSeconds + 1).size(), 0u);
    // An aged entry is gone for good: refused again, it starts a new count.
    record.add(refusal("10.0.0.2", std::string(kMaxNameBytes + 1, 'x')),
               last + RefusedNodes::kMaxAgeSeconds + 1);
    list = record.list(last + RefusedNodes::kMaxAgeSeconds + 1);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].count, 1u);
}

}  // namespace refused_nodes_test
}  // namespace orb
