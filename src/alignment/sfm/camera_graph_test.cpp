#include "alignment/sfm/camera_graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "alignment/sfm/alignment_params.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace camera_graph_test {

struct Edge {
    std::uint64_t u;
    std::uint64_t v;
    std::int32_t w;
};

std::vector<WeightedPair> chainLinks(std::uint64_t n, std::uint64_t weight = 10) {
    std::vector<WeightedPair> links;
    for (std::uint64_t i = 0; i + 1 < n; ++i) {
        links.push_back({i, i + 1, weight});
    }
    return links;
}

// Every camera index of `expected` exactly once over the groups, and nothing else.
void expectCoversExactly(const Grouping& groups, const std::set<std::uint64_t>& expected) {
    std::multiset<std::uint64_t> seen;
    for (const VertexGroup& g : groups) {
        EXPECT_FALSE(g.empty());
        seen.insert(g.begin(), g.end());
    }
    EXPECT_EQ(seen.size(), expected.size());
    EXPECT_EQ(std::set<std::uint64_t>(seen.begin(), seen.end()), expected);
}

TEST(StarGraph, GroupsHandMadeGraphsIntoKnownStars) {
    struct Case {
        const char* name;
        std::uint64_t vertices;
        std::vector<Edge> edges;
        Grouping expected;
    };
    const std::vector<Case> cases = {
        // The middle link of a chain joins two vertices of degree 2: it goes, two pairs remain,
        // the later (equal-weight) pair first since kept edges are visited strongest first.
        {"chain", 4, {{0, 1, 5}, {1, 2, 9}, {2, 3, 5}}, {{2, 3}, {0, 1}}},
        // A star keeps its centre first, leaves from the strongest link down.
        {"star", 4, {{0, 1, 3}, {0, 2, 7}, {0, 3, 5}}, {{0, 2, 3, 1}}},
        // The weaker of two links closing a triangle is not in the forest.
        {"triangle", 3, {{0, 1, 4}, {1, 2, 6}, {0, 2, 1}}, {{1, 2, 0}}},
        // No edge: one group of vertex 0; none for no vertex.
        {"no edge", 3, {}, {{0}}},
        {"no vertex", 0, {}, {}},
        // Two parts: both grouped (the forest restarts); the isolated vertex 4 is in no group.
        {"two parts", 5, {{0, 1, 2}, {2, 3, 8}}, {{2, 3}, {0, 1}}},
        // Loops are ignored.
        {"loop", 2, {{0, 0, 50}, {0, 1, 1}}, {{0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StarGraph graph(c.vertices, false);
        for (const Edge& e : c.edges) {
            graph.addEdge(e.u, e.v, e.w);
        }
        EXPECT_EQ(graph.starGroups(), c.expected);
    }
}

TEST(StarGraph, GroupsHandMadeGraphsByLeaves) {
    struct Case {
        const char* name;
        std::uint64_t vertices;
        std::vector<Edge> edges;
        Grouping expected;
    };
    const std::vector<Case> cases = {
        // The ends of a path take their neighbours; the middle vertex, reached by no pass, joins
        // the group led by the other end of its first forest edge.
        {"path", 5, {{0, 1, 3}, {1, 2, 3}, {2, 3, 3}, {3, 4, 3}}, {{1, 0, 2}, {3, 4}}},
        {"star", 4, {{0, 1, 3}, {0, 2, 7}, {0, 3, 5}}, {{0, 1, 2, 3}}},
        // A vertex without edges forms a group of its own.
        {"isolated", 3, {{0, 1, 2}}, {{1, 0}, {2}}},
        {"no edge", 2, {}, {{0}}},
        {"no vertex", 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StarGraph graph(c.vertices, false);
        for (const Edge& e : c.edges) {
            graph.addEdge(e.u, e.v, e.w);
        }
        EXPECT_EQ(graph.leafGroups(), c.expected);
    }
}

TEST(SpanningTreeGraph, ForestTakesHeaviestLinksAndLowestIndexOnTies) {
    SpanningTreeGraph graph(6, false);
    graph.addEdge(0, 2, 5);
    graph.addEdge(0, 1, 5);
    graph.addEdge(1, 2, 3);
    graph.addEdge(3, 4, 7);
    graph.addEdge(4, 5, 9);
    graph.addEdge(3, 5, 8);
    const std::vector<TreeEdge> tree = graph.maximumSpanningForest();
    // Roots 0 and 3: K minus two edges. Vertex 1 wins the tie with vertex 2.
    ASSERT_EQ(tree.size(), 4u);
    const std::vector<std::tuple<std::int32_t, std::uint64_t, std::uint64_t>> expected = {
        {5, 0, 1}, {5, 0, 2}, {8, 3, 5}, {9, 5, 4}};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        EXPECT_EQ(std::make_tuple(tree[i].weight, tree[i].from, tree[i].to), expected[i]) << i;
    }
    EXPECT_THROW(graph.addEdge(0, 6, 1), std::out_of_range);
}

TEST(CameraGraphPartition, GroupWeightsSumTheTenStrongestLinks) {
    // Cameras 0..11 in group 0, 12..23 in group 1; camera i links to 12 + i with weight i + 1,
    // and one link inside group 0 that must not count.
    std::vector<WeightedPair> links;
    for (std::uint64_t i = 0; i < 12; ++i) {
        links.push_back({i, 12 + i, i + 1});
    }
    links.push_back({0, 1, 1000});
    CameraGraphPartition partition;
    partition.init(24, links);
    Grouping groups(3);
    for (std::uint64_t i = 0; i < 12; ++i) {
        groups[0].push_back(i);
        groups[1].push_back(12 + i);
    }
    const GroupWeights weights = partition.groupWeights(groups);
    EXPECT_EQ(weights.groupCount, 3u);
    ASSERT_EQ(weights.links.size(), 1u);
    EXPECT_EQ(weights.links[0].a, 0u);
    EXPECT_EQ(weights.links[0].b, 1u);
    EXPECT_EQ(weights.links[0].weight, 12u + 11 + 10 + 9 + 8 + 7 + 6 + 5 + 4 + 3);
}

TEST(CameraGraphPartition, ApplyGroupingConcatenatesAndRejectsUnknownGroups) {
    CameraGraphPartition partition;
    partition.init(4, chainLinks(4));
    partition.applyGrouping({{3, 1}, {0}});
    EXPECT_EQ(partition.groups(), (Grouping{{3, 1}, {0}}));
    EXPECT_THROW(partition.applyGrouping({{2}}), std::out_of_range);
    EXPECT_EQ(partition.groups(), (Grouping{{3, 1}, {0}}));
    EXPECT_THROW(partition.init(3, {{0, 3, 1}}), std::out_of_range);
}

TEST(CameraGraphPartition, RunMergesAChainIntoOneGroupAndSaysSoWhenVerbose) {
    CameraGraphPartition partition;
    partition.initWithGroups(6, chainLinks(6), {{0, 1}, {2, 3}, {4, 5}});
    EXPECT_EQ(partition.groups(), (Grouping{{0, 1}, {2, 3}, {4, 5}}));
    partition.setVerbose(true);
    testing::LogCapture capture;
    const Grouping groups = partition.run();
    const std::string log = capture.out();
    ASSERT_EQ(groups.size(), 1u);
    expectCoversExactly(groups, {0, 1, 2, 3, 4, 5});
    EXPECT_NE(log.find("Groups number is 1\n"), std::string::npos) << log;
}

TEST(PartitionCameras, LeavesOutAndReportsUnmatchedAndDisconnectedCameras) {
    struct Case {
        const char* name;
        std::uint64_t cameras;
        std::vector<WeightedPair> links;
        std::vector<VertexGroup> stations;
        std::set<std::uint64_t> kept;
        std::vector<EntityKey> unmatched;
        std::vector<EntityKey> disconnected;
        std::uint64_t components;
    };
    const std::vector<Case> cases = {
        {"one chain", 6, chainLinks(6), {}, {0, 1, 2, 3, 4, 5}, {}, {}, 0},
        // Cameras 6 and 7 have no match at all.
        {"isolated", 8, chainLinks(6), {}, {0, 1, 2, 3, 4, 5}, {6, 7}, {}, 0},
        // A part of four cameras (0..3) and one of three (4..6): the smaller is left out.
        {"two parts",
         7,
         {{0, 1, 5}, {1, 2, 5}, {2, 3, 5}, {4, 5, 5}, {5, 6, 5}},
         {},
         {0, 1, 2, 3},
         {},
         {4, 5, 6},
         1},
        // Equal parts: the one of the lowest camera stays.
        {"equal parts", 4, {{2, 3, 5}, {0, 1, 5}}, {}, {0, 1}, {}, {2, 3}, 1},
        // A station joins camera 5 (no match of its own) to the chain through camera 4.
        {"station", 6, chainLinks(5), {{4, 5}}, {0, 1, 2, 3, 4, 5}, {}, {}, 0},
        // All cameras on one station: one group even without matches.
        {"one station", 3, {}, {{0, 1, 2}}, {0, 1, 2}, {}, {}, 0},
        {"nothing", 0, {}, {}, {}, {}, {}, 0},
        {"no match", 3, {}, {}, {}, {0, 1, 2}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PartitionReport report;
        const Grouping groups = partitionCameras(c.cameras, c.links, c.stations, {}, &report);
        expectCoversExactly(groups, c.kept);
        EXPECT_EQ(report.unmatched, c.unmatched);
        EXPECT_EQ(report.disconnected, c.disconnected);
        EXPECT_EQ(report.disconnectedComponents, c.components);
        for (const VertexGroup& station : c.stations) {
            const auto holds = [&](const VertexGroup& g) {
                return std::find(g.begin(), g.end(), station.front()) != g.end();
            };
            const auto group = std::find_if(groups.begin(), groups.end(), holds);
            ASSERT_NE(group, groups.end());
            for (std::uint64_t camera : station) {
                EXPECT_NE(std::find(group->begin(), group->end(), camera), group->end());
            }
        }
    }
}

TEST(PartitionCameras, StopsOnceGroupsAverageMoreThanTwentyFourCameras) {
    // A chain of 100 cameras merges into contiguous runs; the loop ends with at most four
    // groups (24 x 4 < 100) unless nothing merges any more.
    const Grouping groups = partitionCameras(100, chainLinks(100), {}, {}, nullptr);
    std::set<std::uint64_t> all;
    for (std::uint64_t i = 0; i < 100; ++i) {
        all.insert(i);
    }
    expectCoversExactly(groups, all);
    EXPECT_LE(groups.size(), 4u);
    EXPECT_GE(groups.size(), 1u);
}

TEST(PartitionCameras, FiftyThousandCameraChainKeepsTablesLinear) {
    constexpr std::uint64_t kCameras = 50000;
    const std::vector<WeightedPair> links = chainLinks(kCameras);
    CameraGraphPartition partition;
    partition.init(kCameras, links);
    // Two entries per link, none per unlinked pair.
    EXPECT_EQ(partition.linkEntryCount(), 2 * (kCameras - 1));
    const GroupWeights weights = partition.groupWeights(partition.groups());
    EXPECT_EQ(weights.groupCount, kCameras);
    EXPECT_EQ(weights.links.size(), kCameras - 1);
    StarGraph graph(kCameras, false);
    for (const WeightedPair& l : weights.links) {
        graph.addEdge(l.a, l.b, static_cast<std::int32_t>(l.weight));
    }
    EXPECT_EQ(graph.adjacencySize(), 2 * (kCameras - 1));

    const Grouping groups = partitionCameras(kCameras, links, {}, {}, nullptr);
    std::set<std::uint64_t> all;
    for (std::uint64_t i = 0; i < kCameras; ++i) {
        all.insert(i);
    }
    expectCoversExactly(groups, all);
    EXPECT_LT(24 * groups.size(), kCameras);
    // Groups of a chain are runs of consecutive cameras.
    for (const VertexGroup& g : groups) {
        const auto [lo, hi] = std::minmax_element(g.begin(), g.end());
        EXPECT_EQ(*hi - *lo + 1, g.size());
    }
}

TEST(PartitionCameraGraph, MapsChunkKeysKeepsStationsAndReportsLeftOutKeys) {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    chunk->addFrame();
    std::vector<std::shared_ptr<CameraBase>> cameras;
    for (int i = 0; i < 8; ++i) {
        cameras.push_back(chunk->addCamera());
        cameras.back()->setLabel("IMG_" + std::to_string(i));
    }
    std::shared_ptr<CameraGroup> station = chunk->addCameraGroup();
    station->setType(CameraGroup::Station);
    cameras[4]->setGroup(station);
    cameras[5]->setGroup(station);
    auto key = [&](int i) { return static_cast<std::uint32_t>(cameras[i]->key); };
    // Chain 0-1-2-3-4, station {4, 5}; pair 6-7 apart; a key of no camera is skipped.
    MatchGraph graph;
    for (int i = 0; i < 4; ++i) {
        graph[{key(i), key(i + 1)}] = 20;
    }
    graph[{key(6), key(7)}] = 30;
    graph[{key(0), 999}] = 40;
    KeySet keys;
    for (int i = 0; i < 8; ++i) {
        keys.insert(cameras[i]->key);
    }
    keys.insert(999);
    std::vector<KeySet> output;
    PartitionReport report;
    partitionCameraGraph(AlignmentParams{}, *chunk, keys, graph, output, &report);
    KeySet covered;
    for (const KeySet& group : output) {
        covered.insert(group.begin(), group.end());
        EXPECT_EQ(group.count(cameras[4]->key), group.count(cameras[5]->key));
    }
    KeySet expected;
    for (int i = 0; i < 6; ++i) {
        expected.insert(cameras[i]->key);
    }
    EXPECT_EQ(covered, expected);
    EXPECT_TRUE(report.unmatched.empty());
    EXPECT_EQ(report.disconnected, (std::vector<EntityKey>{cameras[6]->key, cameras[7]->key}));

    std::vector<KeySet> none;
    partitionCameraGraph(AlignmentParams{}, *chunk, KeySet{}, graph, none, nullptr);
    EXPECT_TRUE(none.empty());
}

}  // namespace camera_graph_test

}  // namespace orb
