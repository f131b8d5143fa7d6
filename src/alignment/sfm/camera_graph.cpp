/*
 * Groups cameras into clusters by repeatedly merging groups that share many matches.
 * SpanningTreeGraph builds a maximum spanning forest, and StarGraph cuts such a forest into small
 * groups around central vertices. CameraGraphPartition keeps the camera links and the current
 * groups, sums links between groups, and uses the star groups as the next merge. partitionCameras
 * first restricts the work to the largest connected part, because a group without links would drop
 * out of a merge, and partitionCameraGraph translates between chunk keys and the dense indices
 * used below it.
 */
#include "alignment/sfm/camera_graph.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <ostream>
#include <queue>
#include <stdexcept>

#include "alignment/sfm/alignment_params.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "foundation/log.h"

namespace orb {

namespace {

// Largest number of camera links summed per pair of groups.
constexpr std::size_t kStrongestLinks = 10;
// Merging stops once groups average more than this many cameras.
constexpr std::uint64_t kGroupSizeLimit = 24;
// Labels printed per list of left-out cameras; the rest are counted.
constexpr std::size_t kGraphLabelsShown = 50;

// Saturates instead of wrapping: a weight of 5000000000 becomes 2147483647. A wrapped value could
// turn negative, and the spanning forest would then ignore the link.
std::int32_t narrow(std::uint64_t w) {
    return static_cast<std::int32_t>(std::min<std::uint64_t>(
        w, static_cast<std::uint64_t>(std::numeric_limits<int32_t>::max())));
}

// The start both star groupings share. A graph whose spanning forest is empty gives its grouping
// here: vertex 0 alone, or nothing without vertices; true then. Otherwise logs the forest's size
// when verbose and returns false.
bool startStarGrouping(const std::vector<TreeEdge>& tree, std::uint64_t vertexCount, bool verbose,
                       Grouping& result) {
    if (tree.empty()) {
        if (vertexCount >= 1) {
            result.push_back({0});
        }
        return true;
    }
    if (verbose) {
        logOut() << "Spanning tree size is " << tree.size() << " Vertex number is " << vertexCount
                 << std::endl;
    }
    return false;
}

// Disjoint sets whose root is always the lowest member. partitionCameras relies on this to break
// ties towards the lowest camera.
struct UnionFind {
    std::vector<std::uint64_t> parent;
    explicit UnionFind(std::uint64_t n) : parent(n) {
        std::iota(parent.begin(), parent.end(), std::uint64_t{0});
    }
    std::uint64_t find(std::uint64_t v) {
        while (parent[v] != v) {
            // Path halving: each visited vertex is linked to its grandparent, which shortens later
            // searches without changing the root.
            parent[v] = parent[parent[v]];
            v = parent[v];
        }
        return v;
    }
    void unite(std::uint64_t a, std::uint64_t b) {
        a = find(a);
        b = find(b);
        if (a != b) {
            // The larger root goes under the smaller. After unite(3, 5) and unite(5, 1), parent[3]
            // is 1 and find(5) gives 1.
            parent[std::max(a, b)] = std::min(a, b);
        }
    }
};

void printLeftOut(const char* what, const std::vector<std::uint64_t>& cameras,
                  const std::vector<std::string>& labels) {
    LogMessage line = logOut();
    line << cameras.size() << " cameras " << what << " left out of the partition:";
    for (std::size_t i = 0; i < cameras.size() && i < kGraphLabelsShown; ++i) {
        // A camera without a label is shown by its index, such as "#7".
        line << ' '
             << (cameras[i] < labels.size() ? labels[cameras[i]]
                                            : "#" + std::to_string(cameras[i]));
    }
    // The test also keeps the unsigned subtraction from wrapping. For 53 cameras, 50 are listed
    // and the line ends in "and 3 more".
    if (cameras.size() > kGraphLabelsShown) {
        line << " and " << cameras.size() - kGraphLabelsShown << " more";
    }
    line << std::endl;
}

}  // namespace

// --- SpanningTreeGraph ---

SpanningTreeGraph::SpanningTreeGraph(std::uint64_t vertexCount, bool verbose)
    : verbose_(verbose),
      adjacency_(vertexCount),
      parent_(vertexCount, 0),
      key_(vertexCount, 0),
      vertexCount_(vertexCount) {}

// Stores an undirected edge in the lists of both ends. Self-loops are dropped and parallel edges
// are kept. Only positive weights can enter the forest, since keys start at 0 and have to be
// exceeded.
void SpanningTreeGraph::addEdge(std::uint64_t u, std::uint64_t v, std::int32_t weight) {
    if (u >= vertexCount_ || v >= vertexCount_) {
        throw std::out_of_range("SpanningTreeGraph::addEdge: vertex out of range");
    }
    if (u == v) {
        return;
    }
    adjacency_[u].push_back({weight, v});
    adjacency_[v].push_back({weight, u});
}

// Counts list entries, so every stored edge counts twice.
std::uint64_t SpanningTreeGraph::adjacencySize() const {
    std::uint64_t n = 0;
    for (const auto& list : adjacency_) {
        n += list.size();
    }
    return n;
}

// Prim's algorithm, restarted for each connected part. key_ holds -1 for a vertex already placed,
// 0 for one not reached yet, and otherwise the best weight linking it to the placed ones, with
// parent_ naming the other end. In each returned edge, from was placed before to.
std::vector<TreeEdge> SpanningTreeGraph::maximumSpanningForest() {
    std::vector<TreeEdge> tree;
    const std::uint64_t k = vertexCount_;
    if (k == 0) {
        return tree;
    }
    // Resets the members so that the forest can be computed again after more edges are added.
    std::fill(key_.begin(), key_.end(), 0);
    std::fill(parent_.begin(), parent_.end(), 0);
    tree.reserve(k - 1);
    // A heap of (key, vertex) with stale entries skipped replaces the linear scan for the best
    // key; ordering by larger key, then lower index, picks the same vertex as that scan.
    using Entry = std::pair<std::int32_t, std::uint64_t>;
    auto lower = [](const Entry& a, const Entry& b) {
        // The priority queue puts the greatest entry on top, so the index comparison is reversed:
        // of (5, 2) and (5, 7), vertex 2 comes out first.
        return a.first != b.first ? a.first < b.first : a.second > b.second;
    };
    std::priority_queue<Entry, std::vector<Entry>, decltype(lower)> heap(lower);
    auto relaxAndPush = [&](std::uint64_t u) {
        for (const Adjacent& a : adjacency_[u]) {
            // The strict comparison keeps the earlier parent on equal weights. An improvement
            // pushes a second entry and leaves the older one in the heap as stale.
            if (key_[a.vertex] != -1 && key_[a.vertex] < a.weight) {
                key_[a.vertex] = a.weight;
                parent_[a.vertex] = u;
                heap.push({a.weight, a.vertex});
            }
        }
    };
    key_[0] = -1;
    relaxAndPush(0);
    std::uint64_t roots = 1;
    std::uint64_t restart = 0;  // no vertex below it has key 0 once the heap is exhausted
    for (std::uint64_t step = 1; step < k; ++step) {
        // An entry is stale when the vertex has since got a better key or been placed. If a vertex
        // was pushed with 3 and then 8, the 8 is used, its key becomes -1, and the 3 is skipped
        // here.
        while (!heap.empty() && (key_[heap.top().second] != heap.top().first)) {
            heap.pop();
        }
        if (!heap.empty() && heap.top().first > 0) {
            const std::uint64_t b = heap.top().second;
            heap.pop();
            // Has to read the key before the next line overwrites it with the placed marker.
            tree.push_back({key_[b], parent_[b], b});
            key_[b] = -1;
            relaxAndPush(b);
            continue;
        }
        // The cursor never moves back, because a key that has left 0 does not return to it, so all
        // restarts together scan the vertices once.
        while (restart < k && key_[restart] != 0) {
            ++restart;
        }
        if (restart == k) {
            break;
        }
        key_[restart] = -1;
        relaxAndPush(restart);
        // Every part has one root, isolated vertices included, so roots plus tree edges equals the
        // vertex count. Five vertices with edges 0-1 and 2-3 give 3 roots and 2 edges.
        ++roots;
    }
    if (verbose_) {
        logOut() << roots << " roots found" << std::endl;
    }
    return tree;
}

// --- StarGraph ---

StarGraph::StarGraph(std::uint64_t vertexCount, bool verbose)
    : SpanningTreeGraph(vertexCount, verbose) {}

std::vector<std::uint64_t> StarGraph::degrees(const std::vector<TreeEdge>& tree) const {
    std::vector<std::uint64_t> deg(vertexCount_, 0);
    for (const TreeEdge& e : tree) {
        ++deg[e.from];
        ++deg[e.to];
    }
    return deg;
}

// Cuts the forest into stars, a centre with its direct neighbours, by removing weak edges first.
// For the path 0-1-2-3 with weights 5, 1 and 4, the middle edge is cut and the groups are {0, 1}
// and {2, 3}. A vertex without any tree edge appears in no group, unless the whole forest is
// empty.
Grouping StarGraph::starGroups() {
    Grouping result;
    std::vector<TreeEdge> tree = maximumSpanningForest();
    if (startStarGrouping(tree, vertexCount_, verbose_, result)) {
        return result;
    }
    std::vector<std::uint64_t> deg = degrees(tree);
    // The stable sort keeps forest order among equal weights, so the cuts are reproducible.
    std::stable_sort(tree.begin(), tree.end(),
                     [](const TreeEdge& a, const TreeEdge& b) { return a.weight < b.weight; });
    std::vector<char> kept(tree.size(), 1);
    for (std::size_t e = 0; e < tree.size(); ++e) {
        // An edge goes only if both ends keep another one. Degrees are lowered at once, so later
        // edges see earlier cuts and no vertex loses its last edge. Each kept edge thus has an end
        // of degree 1, which is what makes the remains stars.
        if (deg[tree[e].from] > 1 && deg[tree[e].to] > 1) {
            --deg[tree[e].from];
            --deg[tree[e].to];
            kept[e] = 0;
        }
    }
    std::vector<std::int64_t> group(vertexCount_, -1);
    // A centre, with degree 2 or more after the cuts, goes to the front of its group and the
    // others follow it.
    auto insertIntoGroup = [&](std::uint64_t v, std::int64_t g) {
        VertexGroup& list = result[static_cast<std::size_t>(g)];
        if (deg[v] >= 2) {
            list.insert(list.begin(), v);
        } else {
            list.push_back(v);
        }
    };
    // Runs from the strongest edge down, so groups are numbered by their strongest link. The
    // decrement inside the test lets the unsigned counter end after index 0.
    for (std::size_t e = tree.size(); e-- > 0;) {
        if (kept[e] == 0) {
            continue;
        }
        const TreeEdge& edge = tree[e];
        const std::int64_t f = group[edge.from];
        const std::int64_t g = group[edge.to];
        // An ungrouped end has -1, so the maximum picks the group of the end that already has one.
        std::int64_t c = std::max(f, g);
        // Cannot happen while each kept edge has an end of degree 1, because that end is met only
        // once; the branch reports a broken invariant.
        if (f >= 0 && g >= 0) {
            if (verbose_) {
                logOut() << "Exception! Not all unnecessary spanning tree edges have been removed"
                         << std::endl;
            }
        } else if (f < 0 && g < 0) {
            result.emplace_back();
            c = static_cast<std::int64_t>(result.size() - 1);
        }
        group[edge.from] = c;
        group[edge.to] = c;
        if (f < 0) {
            insertIntoGroup(edge.from, c);
        }
        if (g < 0) {
            insertIntoGroup(edge.to, c);
        }
    }
    return result;
}

// Groups by peeling leaves: in each round, vertices of degree 1 join their only neighbour, which
// stands first in its group, and the used centres are then removed from the tree. The path 0-1-2-3
// gives {1, 0} and {2, 3} in one round. Rounds end when no leaf is left, and vertices still
// unassigned are attached afterwards.
Grouping StarGraph::leafGroups() {
    Grouping result;
    const std::vector<TreeEdge> tree = maximumSpanningForest();
    if (startStarGrouping(tree, vertexCount_, verbose_, result)) {
        return result;
    }
    treeAdjacency_.assign(vertexCount_, {});
    for (const TreeEdge& e : tree) {
        if (e.from != e.to) {
            treeAdjacency_[e.to].push_back({e.weight, e.from});
            treeAdjacency_[e.from].push_back({e.weight, e.to});
        }
    }
    auto unlink = [&](std::uint64_t from, std::uint64_t vertex) {
        auto& list = treeAdjacency_[from];
        const auto it = std::find_if(list.begin(), list.end(),
                                     [&](const Adjacent& a) { return a.vertex == vertex; });
        if (it != list.end()) {
            list.erase(it);
        }
    };
    std::vector<std::uint64_t> deg = degrees(tree);
    std::vector<char> assigned(vertexCount_, 0);
    std::size_t searchStart = 0;
    std::uint64_t grouped = 0;
    for (;;) {
        std::vector<char> taken(vertexCount_, 0);
        std::uint64_t handled = 0;
        for (std::uint64_t i = 0; i < vertexCount_; ++i) {
            // The taken test keeps a centre from being handled as a leaf. In the path 0-1-2,
            // vertex 1 drops to degree 1 once 0 has joined it, yet it has to remain the centre for
            // 2.
            if (deg[i] != 1 || taken[i] || treeAdjacency_[i].empty()) {
                continue;
            }
            ++handled;
            const std::uint64_t n = treeAdjacency_[i].front().vertex;
            assigned[i] = 1;
            assigned[n] = 1;
            bool joined = false;
            if (taken[n]) {
                for (std::size_t g = searchStart; g < result.size(); ++g) {
                    if (!result[g].empty() && result[g].front() == n) {
                        result[g].push_back(i);
                        joined = true;
                        break;
                    }
                }
            }
            // Tested before the degree is lowered. A neighbour of degree 1 has only this leaf, so
            // the two form a finished pair and no further leaf can join.
            if (deg[n] > 1) {
                taken[n] = 1;
            }
            if (joined) {
                grouped += 1;
            } else {
                result.push_back({n, i});
                grouped += 2;
            }
            --deg[n];
            deg[i] = 0;
            treeAdjacency_[i].clear();
            unlink(n, i);
        }
        if (handled == 0) {
            break;
        }
        // Groups before this index have centres that are already out of the tree, so later
        // searches can skip them.
        searchStart = result.empty() ? 0 : result.size() - 1;
        for (std::uint64_t v = 0; v < vertexCount_; ++v) {
            if (!taken[v]) {
                continue;
            }
            // unlink changes the neighbour's list, not the one being iterated; this holds because
            // self-loops were left out when the lists were built.
            for (const Adjacent& a : treeAdjacency_[v]) {
                --deg[a.vertex];
                unlink(a.vertex, v);
            }
            treeAdjacency_[v].clear();
            deg[v] = 0;
        }
    }
    std::uint64_t attached = 0;
    // Picks up vertices whose neighbours were all removed as centres. In the path 0-1-2-3-4, the
    // groups {1, 0} and {3, 4} leave 2 over; its first forest edge is 1-2, so it joins the group
    // of 1.
    for (std::uint64_t v = 0; v < vertexCount_; ++v) {
        if (assigned[v]) {
            continue;
        }
        const auto edge = std::find_if(tree.begin(), tree.end(),
                                       [&](const TreeEdge& e) { return e.from == v || e.to == v; });
        // A vertex without a forest edge becomes a group of its own.
        if (edge == tree.end()) {
            result.push_back({v});
            continue;
        }
        const std::uint64_t other = edge->from == v ? edge->to : edge->from;
        for (VertexGroup& g : result) {
            if (!g.empty() && g.front() == other) {
                g.push_back(v);
                ++attached;
                break;
            }
        }
    }
    if (verbose_ && attached + grouped != vertexCount_) {
        logOut() << "Not all nodes have groups " << attached + grouped << " " << std::endl;
    }
    return result;
}

// --- CameraGraphPartition ---

void CameraGraphPartition::init(std::uint64_t cameraCount, const std::vector<WeightedPair>& links) {
    // Built in a local and swapped in at the end, so an index out of range throws with the
    // partition still unchanged.
    std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> weights(cameraCount);
    for (const WeightedPair& l : links) {
        if (l.a >= cameraCount || l.b >= cameraCount) {
            throw std::out_of_range("CameraGraphPartition::init: camera index out of range");
        }
        // Zero weights are dropped before duplicates are resolved, so a later zero does not erase
        // an earlier weight of the same pair.
        if (l.a == l.b || l.weight == 0) {
            continue;
        }
        weights[l.a].emplace_back(l.b, l.weight);
        weights[l.b].emplace_back(l.a, l.weight);
    }
    // Sorting by neighbour keeps the last weight of a pair listed twice.
    for (auto& list : weights) {
        // Has to be stable for the last listing to win: a pair given first with weight 5 and then
        // with 9 ends up with 9 in both cameras' lists.
        std::stable_sort(list.begin(), list.end(),
                         [](const auto& x, const auto& y) { return x.first < y.first; });
        std::vector<std::pair<std::uint64_t, std::uint64_t>> unique;
        unique.reserve(list.size());
        for (const auto& entry : list) {
            if (!unique.empty() && unique.back().first == entry.first) {
                unique.back() = entry;
            } else {
                unique.push_back(entry);
            }
        }
        unique.shrink_to_fit();
        list.swap(unique);
    }
    weights_.swap(weights);
    cameraCount_ = cameraCount;
    // Group i is exactly camera i after this, so the first grouping applied can name cameras
    // directly.
    groups_.assign(cameraCount, VertexGroup{});
    for (std::uint64_t i = 0; i < cameraCount; ++i) {
        groups_[i].push_back(i);
    }
}

void CameraGraphPartition::initWithGroups(std::uint64_t cameraCount,
                                          const std::vector<WeightedPair>& links,
                                          const Grouping& grouping) {
    init(cameraCount, links);
    applyGrouping(grouping);
}

// Each linked pair counts twice, once in the list of either camera.
std::uint64_t CameraGraphPartition::linkEntryCount() const {
    std::uint64_t n = 0;
    for (const auto& list : weights_) {
        n += list.size();
    }
    return n;
}

GroupWeights CameraGraphPartition::groupWeights(const Grouping& groups) const {
    GroupWeights result;
    result.groupCount = groups.size();
    constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
    // Cameras outside the given groups keep kNone, and their links are ignored.
    std::vector<std::uint64_t> groupOf(cameraCount_, kNone);
    for (std::uint64_t g = 0; g < groups.size(); ++g) {
        for (std::uint64_t camera : groups[g]) {
            if (camera < cameraCount_) {
                groupOf[camera] = g;
            }
        }
    }
    // One entry per camera link between two different groups; sorted by group pair and then by
    // descending weight, each run's first ten entries make the pair's weight.
    std::vector<WeightedPair> between;
    for (std::uint64_t a = 0; a < cameraCount_; ++a) {
        if (groupOf[a] == kNone) {
            continue;
        }
        for (const auto& [b, w] : weights_[a]) {
            // Each link is stored in both directions; taking only b above a counts it once.
            if (b <= a || groupOf[b] == kNone || groupOf[a] == groupOf[b]) {
                continue;
            }
            // Ordering the two group numbers brings links between the same groups into one run
            // after the sort, whichever side holds the lower camera.
            const std::uint64_t ga = std::min(groupOf[a], groupOf[b]);
            const std::uint64_t gb = std::max(groupOf[a], groupOf[b]);
            between.push_back({ga, gb, w});
        }
    }
    std::sort(between.begin(), between.end(), [](const WeightedPair& x, const WeightedPair& y) {
        if (x.a != y.a) {
            return x.a < y.a;
        }
        if (x.b != y.b) {
            return x.b < y.b;
        }
        return x.weight > y.weight;
    });
    for (std::size_t i = 0; i < between.size();) {
        std::size_t j = i;
        std::uint64_t sum = 0;
        while (j < between.size() && between[j].a == between[i].a && between[j].b == between[i].b) {
            // Twelve links of weight 30 give 300, not 360, so beyond ten links the size of two
            // groups no longer adds to their weight.
            if (j - i < kStrongestLinks) {
                sum += between[j].weight;
            }
            ++j;
        }
        result.links.push_back({between[i].a, between[i].b, sum});
        i = j;
    }
    return result;
}

// Treats each group as a vertex, so the returned indices refer to groups, not cameras. A group
// without links is missing from the plan once other groups are linked, so callers need connected
// groups.
Grouping CameraGraphPartition::mergePlan(const GroupWeights& weights) const {
    StarGraph graph(weights.groupCount, verbose_);
    for (const WeightedPair& l : weights.links) {
        if (l.weight != 0) {
            graph.addEdge(l.a, l.b, narrow(l.weight));
        }
    }
    return graph.starGroups();
}

Grouping CameraGraphPartition::nextGrouping() const {
    return mergePlan(groupWeights(groups_));
}

// Joins current groups as the grouping lists them; a group it does not name leaves the partition.
// With groups {0, 3}, {1} and {2}, the grouping {2, 0} yields the single group {2, 0, 3}, and
// camera 1 is gone. A bad index throws before the swap, leaving the groups as they were.
void CameraGraphPartition::applyGrouping(const Grouping& grouping) {
    Grouping next(grouping.size());
    for (std::size_t g = 0; g < grouping.size(); ++g) {
        for (std::uint64_t index : grouping[g]) {
            if (index >= groups_.size()) {
                throw std::out_of_range("CameraGraphPartition::applyGrouping: no such group");
            }
            next[g].insert(next[g].end(), groups_[index].begin(), groups_[index].end());
        }
    }
    groups_.swap(next);
    if (verbose_) {
        logOut() << "Groups number is " << groups_.size() << std::endl;
    }
}

// Makes four passes whatever the group sizes; partitionCameras has its own loop with a size limit
// instead.
const Grouping& CameraGraphPartition::run() {
    for (int pass = 0; pass < 4; ++pass) {
        applyGrouping(nextGrouping());
    }
    return groups_;
}

// --- Partition of a camera set ---

Grouping partitionCameras(std::uint64_t cameraCount, const std::vector<WeightedPair>& links,
                          const std::vector<VertexGroup>& stations,
                          const std::vector<std::string>& labels, PartitionReport* report) {
    // Connected parts are found from the links and the stations together, before any grouping
    // takes place.
    UnionFind components(cameraCount);
    std::vector<char> matched(cameraCount, 0);
    for (const WeightedPair& l : links) {
        if (l.a >= cameraCount || l.b >= cameraCount) {
            throw std::out_of_range("partitionCameras: camera index out of range");
        }
        if (l.a != l.b && l.weight != 0) {
            components.unite(l.a, l.b);
            matched[l.a] = 1;
            matched[l.b] = 1;
        }
    }
    std::vector<char> inStation(cameraCount, 0);
    for (const VertexGroup& station : stations) {
        for (std::uint64_t camera : station) {
            if (camera >= cameraCount) {
                throw std::out_of_range("partitionCameras: camera index out of range");
            }
            inStation[camera] = 1;
            // Members of a station are joined even without matches between them, so a station is
            // kept or left out as a whole.
            components.unite(station.front(), camera);
        }
    }
    // The largest part (the one of the lowest camera on a tie) is partitioned; every other
    // camera is left out and said so, since blocks without common tracks can never be merged.
    std::vector<std::uint64_t> size(cameraCount, 0);
    for (std::uint64_t i = 0; i < cameraCount; ++i) {
        ++size[components.find(i)];
    }
    // The camera count stands for "no part chosen" and matches no root, so without a part of two
    // or more cameras everything is left out and the result is empty.
    std::uint64_t kept = cameraCount;
    for (std::uint64_t i = 0; i < cameraCount; ++i) {
        const std::uint64_t root = components.find(i);
        // The strict comparison keeps the first of equally large parts, and a root is the lowest
        // camera of its part.
        if (root == i && size[i] >= 2 && (kept == cameraCount || size[i] > size[kept])) {
            kept = i;
        }
    }
    std::vector<std::uint64_t> unmatched;
    std::vector<std::uint64_t> disconnected;
    std::vector<char> otherRoots(cameraCount, 0);
    std::vector<char> keep(cameraCount, 0);
    for (std::uint64_t i = 0; i < cameraCount; ++i) {
        const std::uint64_t root = components.find(i);
        if (root == kept) {
            // Only a camera that is alone in its part counts as unmatched. Two cameras of one
            // station without any match form a part of two and, unless that part is kept, are
            // reported as disconnected.
            keep[i] = 1;
        } else if (size[root] == 1 || (!matched[i] && !inStation[i])) {
            unmatched.push_back(i);
        } else {
            disconnected.push_back(i);
            otherRoots[root] = 1;
        }
    }
    const std::uint64_t otherComponents =
        static_cast<std::uint64_t>(std::count(otherRoots.begin(), otherRoots.end(), 1));
    if (!unmatched.empty()) {
        printLeftOut("without matches", unmatched, labels);
    }
    if (!disconnected.empty()) {
        const std::string what =
            "in " + std::to_string(otherComponents) + " part(s) disconnected from the rest";
        printLeftOut(what.c_str(), disconnected, labels);
    }
    // These are camera indices; partitionCameraGraph turns them into keys for its own caller.
    if (report != nullptr) {
        report->unmatched.assign(unmatched.begin(), unmatched.end());
        report->disconnected.assign(disconnected.begin(), disconnected.end());
        report->disconnectedComponents = otherComponents;
    }

    CameraGraphPartition partition;
    partition.init(cameraCount, links);
    // Singletons first in camera order, then one group per station: a station never splits.
    Grouping clusters;
    for (std::uint64_t i = 0; i < cameraCount; ++i) {
        if (keep[i] && !inStation[i]) {
            clusters.push_back({i});
        }
    }
    for (const VertexGroup& station : stations) {
        if (!station.empty() && keep[station.front()]) {
            clusters.push_back(station);
        }
    }
    // Cameras left out are named by no cluster, so this first grouping removes them from the
    // partition.
    partition.applyGrouping(clusters);
    const std::uint64_t keptCount = cameraCount - unmatched.size() - disconnected.size();
    for (;;) {
        const std::uint64_t k = partition.groups().size();
        if (k == 0) {
            break;
        }
        partition.applyGrouping(partition.nextGrouping());
        const std::uint64_t l = partition.groups().size();
        // Stops when a pass merged nothing, one group remains, or the average size passes the
        // limit. With 100 cameras kept, 5 groups go on (120 is not below 100) and 4 groups stop
        // (96 is). Multiplying avoids the rounding of an integer division.
        if (l == k || l == 1 || kGroupSizeLimit * l < keptCount) {
            break;
        }
    }
    return partition.groups();
}

void partitionCameraGraph(const AlignmentParams& /*params*/, const Chunk& chunk, const KeySet& keys,
                          const MatchGraph& matchGraph, std::vector<KeySet>& output,
                          PartitionReport* report) {
    const std::vector<std::shared_ptr<CameraBase>> cameras = chunk.camerasByKeys(keys);
    const std::uint64_t n = cameras.size();
    std::vector<EntityKey> cameraKeys(n);
    std::vector<std::string> labels(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        cameraKeys[i] = cameras[i]->key;
        labels[i] = cameras[i]->label();
    }
    // camerasByKeys lists ascending keys; indices are found by binary search.
    auto indexOf = [&](std::uint32_t key, std::uint64_t& index) {
        const auto it = std::lower_bound(cameraKeys.begin(), cameraKeys.end(), key);
        if (it == cameraKeys.end() || *it != key) {
            return false;
        }
        index = static_cast<std::uint64_t>(it - cameraKeys.begin());
        return true;
    };
    std::vector<WeightedPair> links;
    for (const auto& [pair, count] : matchGraph) {
        std::uint64_t a = 0;
        std::uint64_t b = 0;
        // A match counts only if both cameras are in the requested set; the others are passed over
        // silently.
        if (count != 0 && pair.first != pair.second && indexOf(pair.first, a) &&
            indexOf(pair.second, b)) {
            // If the match graph holds a pair in both key orders, the same link is listed twice
            // here and init keeps only the later weight.
            links.push_back({std::min(a, b), std::max(a, b), count});
        }
    }
    std::vector<VertexGroup> stations;
    if (chunk.cameraGroupCount() != 0) {
        // The ordered map makes the station order follow the group keys, and each list has
        // ascending camera indices, so the result does not depend on addresses.
        std::map<EntityKey, VertexGroup> byGroup;
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::shared_ptr<CameraGroup> group = cameras[i]->group();
            if (group && group->type() == CameraGroup::Station) {
                byGroup[group->key].push_back(i);
            }
        }
        for (auto& [key, list] : byGroup) {
            stations.push_back(std::move(list));
        }
    }
    PartitionReport byIndex;
    // The report is collected by index in a local first, since the caller's report has to hold
    // keys.
    const Grouping groups = partitionCameras(n, links, stations, labels, &byIndex);
    output.resize(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
        for (std::uint64_t i : groups[g]) {
            output[g].insert(cameraKeys[i]);
        }
    }
    if (report != nullptr) {
        report->unmatched.clear();
        report->disconnected.clear();
        // Although typed as a key, i is a camera index here and becomes a key through cameraKeys.
        for (EntityKey i : byIndex.unmatched) {
            report->unmatched.push_back(cameraKeys[i]);
        }
        for (EntityKey i : byIndex.disconnected) {
            report->disconnected.push_back(cameraKeys[i]);
        }
        report->disconnectedComponents = byIndex.disconnectedComponents;
    }
}

}  // namespace orb
