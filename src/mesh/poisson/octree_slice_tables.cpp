/*
 * Numbers the corners, edges and faces that octree cells of one depth share, on a plane between
 * two z slabs or inside one slab, and fills in the corner values on such a plane. The nodes are
 * visited in parallel, and for each shared element the first existing cell around it becomes the
 * owner and writes its key into the slots of the cells that touch it. A serial pass then turns the
 * keys into dense numbers. The reset functions size the value arrays from those counts, so a table
 * must be built, then reset, before corner values are set. The level index has to be up to date
 * throughout, because local numbers come from node indices.
 */
#include <algorithm>
#include <stdexcept>

#include "foundation/parallel_for.h"
#include "mesh/poisson/cube_tables.h"
#include "mesh/poisson/internal/index_cast.h"
#include "mesh/poisson/octree.h"

namespace orb {

namespace {

using internal::at;

// Each argument runs from 0 to 2, with 1 meaning the node's own offset on that axis, so (1, 1, 1)
// is the node itself. Null means no node of that depth is there.
const OctNode* neighbourEntry(const Neighbourhood& n, int a, int b, int c) {
    return n.neighbours[9 * a + 3 * b + c];
}

// Replaces every slot (holding the key of a set flag) by the number of that key: set flags are
// numbered in array order. Returns the count.
int compact(const std::vector<int>& flags, std::vector<int>& slots) {
    // Flags {0, 1, 0, 1} give numbers {-1, 0, -1, 1}, so slots {3, 1, -1} become {1, 0, -1}.
    // Numbering by array position keeps the result independent of how the threads shared the work.
    std::vector<int> number(flags.size(), -1);
    int count = 0;
    for (size_t i = 0; i < flags.size(); ++i) {
        if (flags[i] != 0) {
            number[i] = count++;
        }
    }
    for (int& slot : slots) {
        slot = slot >= 0 ? number[at(slot)] : -1;
    }
    return count;
}

// Runs body(key, i) for i in [0, count) in parallel: the i-th of a run of nodes at the depth,
// each thread with a neighbour key of its own.
template <class Body>
void forNodes(const Octree& tree, int depth, int count, Body&& body) {
    // The body runs concurrently for different i, so it may write only to elements that no other i
    // writes, or must use atomics.
    internal::parallelParts(at(count), std::max(tree.threads, 1),
                            [&](size_t, size_t begin, size_t end) {
                                ReadOnlyNeighbourKey key;
                                // The key must reach this depth, as collect throws for a node
                                // deeper than its key.
                                key.setDepth(depth);
                                for (size_t i = begin; i < end; ++i) {
                                    body(key, static_cast<int>(i));
                                }
                            });
}

}  // namespace

// Handles plane s at depth d, which separates slabs s - 1 and s. There are 2^d + 1 such planes, so
// s may equal 2^d; for a plane outside that range the table is left as it was.
void Octree::BuildSliceTable(int d, int s, SliceTable& t) const {
    const int planes = 1 << d;
    if (s < 0 || s > planes) {
        return;
    }
    const std::vector<int>& slices = levelIndex.sliceStart[at(d)];
    // The two slabs are adjacent in the level index and form one run. With slice starts {0, 4, 8,
    // 12, 16}, plane 1 covers 0 to 8, while the end planes 0 and 4 have one slab each and cover 0
    // to 4 and 12 to 16.
    t.start = levelIndex.levelStart[at(d)] + slices[at(std::max(s - 1, 0))];
    t.nodeCount = levelIndex.levelStart[at(d)] + slices[at(std::min(s + 1, planes))] - t.start;
    const int n = t.nodeCount;
    t.cornerSlots.assign(4 * at(n), -1);
    t.edgeSlots.assign(4 * at(n), -1);
    t.faceSlots.assign(at(n), -1);
    // A flag's position is the key of an element: 4 * i + q for corner q of local node i, likewise
    // for edges, and i alone for a face.
    std::vector<int> cornerFlags(4 * at(n), 0);
    std::vector<int> edgeFlags(4 * at(n), 0);
    std::vector<int> faceFlags(at(n), 0);
    // Valid only for nodes of the two slabs, whose indices run on from t.start. The neighbours
    // looked up below are on either side of the plane, so they qualify.
    auto local = [&](const OctNode* m) { return m->index - t.start; };
    forNodes(*this, d, n, [&](ReadOnlyNeighbourKey& key, int i) {
        const OctNode& node = *levelIndex.nodes[at(t.start + i)];
        int o[3];
        node.offsets(o[0], o[1], o[2]);
        // The z side on which the node touches the plane: 1 for a node below it, whose top lies on
        // the plane, and 0 for a node above. With d = 2 and s = 1, z = 0 gives 1 and z = 1 gives
        // 0.
        const int sigma = o[2] + 1 == s ? 1 : o[2] == s ? 0 : -1;
        if (sigma < 0) {
            throw std::runtime_error("Node out of bounds");
        }
        const Neighbourhood& h = key.collect(&node);
        for (int u = 0; u < 2; ++u) {
            for (int v = 0; v < 2; ++v) {
                const int q = Square::cornerIndex(u, v);
                // The eight cells around a corner are numbered by their x, y and z bits relative
                // to that corner, so they agree on the order whichever of them is looking. The
                // node's own place mirrors its corner: q = 3 with sigma = 1 gives 0, q = 0 with
                // sigma = 0 gives 7.
                const int self = 7 - (q + 4 * sigma);
                bool owner = true;
                // The node owns the corner only if no cell earlier in that order exists. This
                // leaves exactly one owner, and so one writer for each slot.
                for (int l = 0; l < self && owner; ++l) {
                    owner = neighbourEntry(h, u + (l & 1), v + ((l >> 1) & 1), sigma + (l >> 2)) ==
                            nullptr;
                }
                if (!owner) {
                    continue;
                }
                cornerFlags[4 * at(i) + at(q)] = 1;
                for (int l = 0; l < 8; ++l) {
                    const int dx = l & 1;
                    const int dy = (l >> 1) & 1;
                    if (const OctNode* m = neighbourEntry(h, u + dx, v + dy, sigma + (l >> 2))) {
                        // A cell on the high side in x sees the corner on its own low side, hence
                        // the 1 - dx, and the same for y. The owner's pass covers itself too,
                        // since it is one of the eight.
                        t.cornerSlots[4 * at(local(m)) + at((1 - dx) + 2 * (1 - dy))] = 4 * i + q;
                    }
                }
            }
        }
        for (int w = 0; w < 2; ++w) {
            for (int k = 0; k < 2; ++k) {
                const int e = Square::edgeIndex(w, k);
                // Four cells meet at an edge: one bit for the side across it, one for the side of
                // the plane. The owner rule is that of the corners.
                const int self = 3 - (k + 2 * sigma);
                auto sharing = [&](int l) {
                    const int a = k + (l & 1);
                    // For w = 0 the x offset stays fixed and y varies, so the edge runs along x;
                    // for w = 1 it runs along y.
                    return w == 0 ? neighbourEntry(h, 1, a, sigma + (l >> 1))
                                  : neighbourEntry(h, a, 1, sigma + (l >> 1));
                };
                bool owner = true;
                for (int l = 0; l < self && owner; ++l) {
                    owner = sharing(l) == nullptr;
                }
                if (!owner) {
                    continue;
                }
                edgeFlags[4 * at(i) + at(e)] = 1;
                for (int l = 0; l < 4; ++l) {
                    if (const OctNode* m = sharing(l)) {
                        t.edgeSlots[4 * at(local(m)) + at(Square::edgeIndex(w, 1 - (l & 1)))] =
                            4 * i + e;
                    }
                }
            }
        }
        // A face on the plane has at most two cells. The one below owns it, and the one above does
        // so only when there is nothing below; otherwise its slot is filled by the lower node.
        if (sigma == 1 || neighbourEntry(h, 1, 1, 0) == nullptr) {
            faceFlags[at(i)] = 1;
            t.faceSlots[at(i)] = i;
            if (sigma == 1) {
                if (const OctNode* across = neighbourEntry(h, 1, 1, 2)) {
                    t.faceSlots[at(local(across))] = i;
                }
            }
        }
    });
    // Runs after the parallel loop, as a number depends on the count of flags set before it.
    t.cornerCount = compact(cornerFlags, t.cornerSlots);
    t.edgeCount = compact(edgeFlags, t.edgeSlots);
    t.faceCount = compact(faceFlags, t.faceSlots);
}

// Covers the inside of slab s: the edges parallel to z and the faces standing on the sides of each
// cell's square. Here s names a slab, not a plane, so 2^d is already out of range and leaves the
// table unchanged.
void Octree::BuildCrossSliceTable(int d, int s, CrossSliceTable& t) const {
    if (s < 0 || s >= (1 << d)) {
        return;
    }
    const std::vector<int>& slices = levelIndex.sliceStart[at(d)];
    t.start = levelIndex.levelStart[at(d)] + slices[at(s)];
    t.nodeCount = slices[at(s + 1)] - slices[at(s)];
    const int n = t.nodeCount;
    t.edgeSlots.assign(4 * at(n), -1);
    t.faceSlots.assign(4 * at(n), -1);
    std::vector<int> edgeFlags(4 * at(n), 0);
    std::vector<int> faceFlags(4 * at(n), 0);
    auto local = [&](const OctNode* m) { return m->index - t.start; };
    forNodes(*this, d, n, [&](ReadOnlyNeighbourKey& key, int i) {
        const Neighbourhood& h = key.collect(levelIndex.nodes[at(t.start + i)]);
        for (int q = 0; q < 4; ++q) {
            const int u = q & 1;
            const int v = q >> 1;
            bool owner = true;
            // The cells around such an edge share one slab, so four candidates remain and the
            // node's own place is 3 - q. For q = 1 that is 2, and the cells at (1, 0) and (2, 0)
            // are tried first.
            for (int l = 0; l < 3 - q && owner; ++l) {
                owner = neighbourEntry(h, u + (l & 1), v + (l >> 1), 1) == nullptr;
            }
            if (!owner) {
                continue;
            }
            edgeFlags[4 * at(i) + at(q)] = 1;
            for (int l = 0; l < 4; ++l) {
                const int dx = l & 1;
                const int dy = l >> 1;
                if (const OctNode* m = neighbourEntry(h, u + dx, v + dy, 1)) {
                    t.edgeSlots[4 * at(local(m)) + at((1 - dx) + 2 * (1 - dy))] = 4 * i + q;
                }
            }
        }
        for (int w = 0; w < 2; ++w) {
            for (int k = 0; k < 2; ++k) {
                // An upright face takes the number of the square's edge it stands on.
                const int e = Square::edgeIndex(w, k);
                const OctNode* across =
                    w == 0 ? neighbourEntry(h, 1, 2 * k, 1) : neighbourEntry(h, 2 * k, 1, 1);
                // The neighbour on the low side owns this face as its own k = 1 face and fills
                // both slots, so nothing is written here. A face with k = 1 therefore always
                // belongs to the node itself.
                if (k == 0 && across != nullptr) {
                    continue;
                }
                faceFlags[4 * at(i) + at(e)] = 1;
                t.faceSlots[4 * at(i) + at(e)] = 4 * i + e;
                if (across != nullptr) {
                    t.faceSlots[4 * at(local(across)) + at(Square::edgeIndex(w, 1 - k))] =
                        4 * i + e;
                }
            }
        }
    });
    t.edgeCount = compact(edgeFlags, t.edgeSlots);
    t.faceCount = compact(faceFlags, t.faceSlots);
}

namespace {

// Makes room without ever shrinking, so a table reused for a smaller plane keeps its storage. Only
// added elements are zeroed; existing ones hold their former contents.
template <class T>
void growCleared(std::vector<T>& v, int count) {
    if (static_cast<int>(v.size()) < count) {
        v.resize(at(count));
    }
}

}  // namespace

// Relies on the counts of the last build. Without gradients their array isn't grown, and
// storeCorner skips them if it is empty.
void Octree::ResetSliceTable(SliceTable& t, bool gradients) {
    growCleared(t.cornerValues, t.cornerCount);
    if (gradients) {
        growCleared(t.cornerGradients, t.cornerCount);
    }
    growCleared(t.cornerSet, t.cornerCount);
    growCleared(t.edgeKeys, t.edgeCount);
    growCleared(t.edgeSet, t.edgeCount);
    growCleared(t.faceSet, t.faceCount);
    growCleared(t.squareIndex, t.nodeCount);
    // The arrays may be longer than this plane needs, so only the part in use is cleared. Corner
    // values need no clearing, since loadCorner reads one only once its flag is set.
    std::fill(t.cornerSet.begin(), t.cornerSet.begin() + t.cornerCount, 0);
    std::fill(t.edgeSet.begin(), t.edgeSet.begin() + t.edgeCount, 0);
    std::fill(t.faceSet.begin(), t.faceSet.begin() + t.faceCount, 0);
    growCleared(t.faceRecords, t.faceCount);
    t.edgeVertices.clear();
    t.vertexPairs.clear();
    t.faceSegments.clear();
}

void Octree::ResetCrossSliceTable(CrossSliceTable& t) {
    growCleared(t.edgeKeys, t.edgeCount);
    growCleared(t.edgeSet, t.edgeCount);
    growCleared(t.faceSet, t.faceCount);
    std::fill(t.edgeSet.begin(), t.edgeSet.begin() + t.edgeCount, 0);
    std::fill(t.faceSet.begin(), t.faceSet.begin() + t.faceCount, 0);
    growCleared(t.faceRecords, t.faceCount);
    t.edgeVertices.clear();
    t.vertexPairs.clear();
    t.faceSegments.clear();
}

}  // namespace orb

#include <atomic>

namespace orb {

namespace {

// A corner's value and gradient: published with release after the stores, read after an acquire.
void storeCorner(SliceTable& t, int c, float value, const vector3<float>& gradient) {
    // Cells sharing a corner may be handled by different threads, which can both find it unset and
    // both store it. Atomic access to each number keeps that from being a data race.
    std::atomic_ref<float>(t.cornerValues[at(c)]).store(value, std::memory_order_relaxed);
    if (!t.cornerGradients.empty()) {
        for (int a = 0; a < 3; ++a) {
            std::atomic_ref<float>(t.cornerGradients[at(c)][a])
                .store(gradient[a], std::memory_order_relaxed);
        }
    }
    std::atomic_ref<uint8_t>(t.cornerSet[at(c)]).store(1, std::memory_order_release);
}

bool loadCorner(SliceTable& t, int c, float& value) {
    // On false the value is left untouched and the caller has to compute it.
    if (std::atomic_ref<uint8_t>(t.cornerSet[at(c)]).load(std::memory_order_acquire) == 0) {
        return false;
    }
    value = std::atomic_ref<float>(t.cornerValues[at(c)]).load(std::memory_order_relaxed);
    return true;
}

}  // namespace

void Octree::SetSliceCornerValues(const std::vector<float>& solution,
                                  const std::vector<float>& accumulated, int d, int s,
                                  SliceTablePairs& tables, float isoValue,
                                  const CornerValueTables& cornerTables,
                                  const CornerStencils& stencils) const {
    // Each depth keeps two tables chosen by the parity of the plane, so neighbouring planes don't
    // overwrite each other. This one must already be built and reset for plane s.
    SliceTable& table = tables[at(d)][at(s & 1)];
    const std::vector<int>& slices = levelIndex.sliceStart[at(d)];
    // The margin a cell must keep from the cube's sides to count as interior. For boundary type 0
    // at depth 4 it is 4 + 2 = 6, so offsets 6 to 9 qualify; below depth 2 the huge margin lets
    // none through. For other types it is 2.
    const int t = boundaryType == 0 ? (d < 2 ? (1 << 30) : (1 << (d - 2)) + 2) : 2;
    const int hi = (1 << d) - t;
    // First the slab under the plane, which touches it with its top corners, then the slab above
    // with its bottom corners. At the cube's ends one of them doesn't exist and is skipped.
    for (int side = 1; side >= 0; --side) {
        const int slab = side == 1 ? s - 1 : s;
        if (slab < 0 || slab >= (1 << d)) {
            continue;
        }
        const int first = levelIndex.levelStart[at(d)] + slices[at(slab)];
        const int count = slices[at(slab + 1)] - slices[at(slab)];
        forNodes(*this, d, count, [&](ReadOnlyNeighbourKey& key, int i) {
            const OctNode& node = *levelIndex.nodes[at(first + i)];
            if (node.children != nullptr) {
                return;
            }
            int o[3];
            node.offsets(o[0], o[1], o[2]);
            const bool interior =
                o[0] >= t && o[1] >= t && o[2] >= t && o[0] < hi && o[1] < hi && o[2] < hi;
            const int local = node.index - table.start;
            float values[4];
            for (int u = 0; u < 2; ++u) {
                for (int v = 0; v < 2; ++v) {
                    const int q = Square::cornerIndex(u, v);
                    const int corner = q + 4 * side;
                    const int c = table.cornerSlots[4 * at(local) + at(q)];
                    vector3<float> gradient;
                    if (!loadCorner(table, c, values[q])) {
                        GetCornerValueAndGradient(node, corner, key, solution, accumulated,
                                                  cornerTables, stencils, interior, values[q],
                                                  gradient);
                        storeCorner(table, c, values[q], gradient);
                    } else {
                        // The value was already there, but its gradient is still needed for the
                        // coarser tables below, so it is read back. The acquire in loadCorner
                        // makes these relaxed reads see the stores that came before the flag.
                        for (int a = 0; a < 3 && !table.cornerGradients.empty(); ++a) {
                            gradient[a] = std::atomic_ref<float>(table.cornerGradients[at(c)][a])
                                              .load(std::memory_order_relaxed);
                        }
                    }
                    // Every coarser cell with this corner as its own corner κ receives it.
                    const OctNode* a = &node;
                    // A cell that is child number κ of its parent shares corner κ with it, so the
                    // climb goes on while the child number matches. The plane number is then even
                    // and halves exactly: plane 6 at depth 3 is plane 3 at depth 2. The coarser
                    // tables must be holding those planes at that moment.
                    for (int plane = s; a->parent != nullptr && a->childBits() == corner;
                         plane >>= 1) {
                        const OctNode* p = a->parent;
                        SliceTable& up = tables[at(p->depth())][at((plane >> 1) & 1)];
                        const int slot = up.cornerSlots[4 * at(p->index - up.start) + at(q)];
                        storeCorner(up, slot, values[q], gradient);
                        a = p;
                    }
                }
            }
            // Set for leaves only. The four values, stored or freshly computed, are compared with
            // the iso value to give the square's case.
            table.squareIndex[at(local)] = static_cast<uint8_t>(Square::index(values, isoValue));
        });
    }
}

}  // namespace orb
