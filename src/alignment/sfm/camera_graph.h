#pragma once

// Partition of the cameras of a chunk into groups of strongly connected cameras, so that large
// selections are aligned block by block: a weighted undirected graph with a maximum spanning
// forest (`SpanningTreeGraph`), a grouping of its vertices into stars (`StarGraph`) and the
// iterative group merger (`CameraGraphPartition`).
//
// Every table indexed by a pair of cameras or groups is sparse: it holds only the pairs that
// share tie points, so memory grows with the number of such pairs, not with the square of the
// camera count.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "document/model/entity_table.h"

namespace orb {

class Chunk;
struct AlignmentParams;

// Number of tie-point tracks that two cameras both see, by (smaller key, larger key). Pairs
// without a common track are absent.
using MatchGraph = std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t>;

// An ordered list of vertex indices, and a vector of them.
using VertexGroup = std::vector<std::uint64_t>;
using Grouping = std::vector<VertexGroup>;

// An edge of a spanning forest: `from` was already in the tree, `to` came in by this edge.
struct TreeEdge {
    std::int32_t weight = 0;
    std::uint64_t from = 0;
    std::uint64_t to = 0;
};

// One weighted link between two vertices (a < b), as the partition and group tables store it.
struct WeightedPair {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::uint64_t weight = 0;
};

// A weighted undirected graph of a fixed number of vertices, with Prim's maximum spanning forest.
// Threads: one thread at a time.
class SpanningTreeGraph {
  public:
    struct Adjacent {
        std::int32_t weight = 0;
        std::uint64_t vertex = 0;
    };

    SpanningTreeGraph(std::uint64_t vertexCount, bool verbose);
    virtual ~SpanningTreeGraph() = default;

    std::uint64_t vertexCount() const { return vertexCount_; }
    // Adds the undirected edge u-v; a loop (u == v) is ignored, parallel edges stay.
    // Fails: std::out_of_range when u or v is not below the vertex count.
    void addEdge(std::uint64_t u, std::uint64_t v, std::int32_t weight);
    // Number of adjacency entries (twice the edges added): the graph's memory.
    std::uint64_t adjacencySize() const;
    // Maximum-weight spanning forest by Prim's algorithm, restarted in every part the growing
    // tree cannot reach (at the lowest-index unreached vertex). Among equal candidate keys the
    // lowest vertex index is taken. Only edges of positive weight join trees. Returns the edges
    // in the order they were taken: the vertex count minus the number of trees.
    std::vector<TreeEdge> maximumSpanningForest();

  protected:
    bool verbose_ = false;
    std::vector<std::vector<Adjacent>> adjacency_;
    std::vector<std::uint64_t> parent_;
    std::vector<std::int32_t> key_;  // 0 unreached, -1 in the tree, else best link weight
    std::uint64_t vertexCount_ = 0;
};

// Groups the vertices of a graph into stars of its maximum spanning forest.
// Threads: one thread at a time.
class StarGraph : public SpanningTreeGraph {
  public:
    StarGraph(std::uint64_t vertexCount, bool verbose);

    // Per vertex, the number of edges of `tree` that touch it.
    std::vector<std::uint64_t> degrees(const std::vector<TreeEdge>& tree) const;
    // Stars: the forest's weakest edges between two vertices of degree above 1 are removed until
    // every remaining edge has an end of degree 1; each remaining star (or pair) is a group led
    // by its centre, leaves following from the strongest link down. A graph with vertices but
    // no edge gives one group holding vertex 0; a graph without vertices gives no group.
    // Vertices no forest edge touches belong to no group.
    Grouping starGroups();
    // The alternative grouping by leaves: pass after pass, every leaf of what remains of the
    // forest joins the group of its neighbour (a new group led by that neighbour when it has
    // none yet in this pass), and the neighbours that took leaves leave the forest; vertices no
    // pass reached join the group led by the other end of their first forest edge, or form a
    // group of their own without any. A graph with vertices but no edge gives one group holding
    // vertex 0; a graph without vertices gives no group.
    Grouping leafGroups();

  private:
    std::vector<std::vector<Adjacent>> treeAdjacency_;
};

// The sparse upper triangle of a group link table: one entry per pair of groups (a < b) with a
// non-zero link, ordered by (a, b).
struct GroupWeights {
    std::uint64_t groupCount = 0;
    std::vector<WeightedPair> links;
};

// Merges groups of cameras step by step along their strongest links.
// Threads: one thread at a time.
class CameraGraphPartition {
  public:
    CameraGraphPartition() = default;

    void setVerbose(bool verbose) { verbose_ = verbose; }
    // N cameras with the given links (a != b, both below N; zero weights and loops are skipped;
    // a pair listed twice keeps the last weight); one singleton group per camera, in order.
    // Fails: std::out_of_range for a camera index not below N.
    void init(std::uint64_t cameraCount, const std::vector<WeightedPair>& links);
    // `init`, then `applyGrouping`.
    void initWithGroups(std::uint64_t cameraCount, const std::vector<WeightedPair>& links,
                        const Grouping& grouping);
    const Grouping& groups() const { return groups_; }
    // Camera links stored (each link counted at both ends): the table's memory.
    std::uint64_t linkEntryCount() const;
    // Per pair of groups, the sum of the ten strongest camera links between them. A camera listed
    // in several groups counts for the last of them.
    GroupWeights groupWeights(const Grouping& groups) const;
    // The star groups of the group link graph (group indices).
    Grouping mergePlan(const GroupWeights& weights) const;
    // mergePlan(groupWeights(groups())).
    Grouping nextGrouping() const;
    // Replaces the groups: new group g concatenates the current groups listed by grouping[g];
    // groups not listed disappear. Fails: std::out_of_range for an index not below the group
    // count (groups unchanged).
    void applyGrouping(const Grouping& grouping);
    // Four merge steps; returns the groups.
    const Grouping& run();

  private:
    std::uint64_t cameraCount_ = 0;
    std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> weights_;  // (camera, w)
    Grouping groups_;
    bool verbose_ = false;
};

// What the partition left out, by camera index and key: cameras with no common track with any
// other camera of the set, and cameras in parts of the match graph that no track links to the
// largest part.
struct PartitionReport {
    std::vector<EntityKey> unmatched;
    std::vector<EntityKey> disconnected;
    std::uint64_t disconnectedComponents = 0;
};

// Partition over camera indices 0..N-1: `links` the match counts, `stations` the lists of
// cameras that share a station (each kept in one group), `labels` (N names, or empty) for the
// log. Cameras outside the largest connected part (connection by links or shared station) are
// left out, reported in `report` by index (cast to EntityKey) and in the log by count
// and labels. Merges along star groupings until nothing merges, one group remains, or groups
// average more than 24 cameras. Returns groups of camera indices.
// Fails: std::out_of_range for an index not below N.
Grouping partitionCameras(std::uint64_t cameraCount, const std::vector<WeightedPair>& links,
                          const std::vector<VertexGroup>& stations,
                          const std::vector<std::string>& labels, PartitionReport* report);

// Partitions the chunk cameras of `keys` (keys naming no camera are skipped) by their match
// counts; station groups stay whole. `output` is resized to the number of groups, each set
// holding that group's camera keys. Cameras left out (see partitionCameras) are logged and, when
// `report` is given, listed there by camera key. `params` is not read.
// Threads: reads the chunk's cameras; the chunk must not change meanwhile.
void partitionCameraGraph(const AlignmentParams& params, const Chunk& chunk, const KeySet& keys,
                          const MatchGraph& matchGraph, std::vector<KeySet>& output,
                          PartitionReport* report = nullptr);

}  // namespace orb
