/*
 * Joins the node trees of several parts into one, then writes one merged record per node and an
 * index that locates the records. The join runs in two passes: mergeTree builds the complete
 * output tree first, and the record pass then walks that tree from the root. The two passes share
 * the inherited index, whose offsets and sizes are filled as records are written, and sources_,
 * which fixes the order of points inside a record. Nodes are matched between trees by their slot
 * path from the root, because node numbers differ from tree to tree.
 */
#include "dense/storage/dense_tile_writer.h"

#include <stdexcept>

#include "foundation/file_utils.h"
#include "foundation/output_file.h"
#include "foundation/utf8_stream.h"

namespace orb {

namespace {

// Write buffer of the joined file.
constexpr std::size_t kJoinBuffer = 10485760;

// A Box3 holds the low corner in elements 0 to 2 and the high corner in 3 to 5, hence the + 3
// pointers.
Box3 childBox(const Box3& box, int slot) {
    Box3 out;
    DenseTree::childCube(box.data(), box.data() + 3, slot, out.data(), out.data() + 3);
    return out;
}

// The comparison is exact, without tolerance, since stored positions are cell numbers that take
// their meaning from the cube. A NaN in a cube makes it unequal even to itself.
bool sameCube(const DenseTree::Index& a, const DenseTree::Index& b) {
    for (int k = 0; k < 3; ++k) {
        if (!(a.rootOrigin[k] == b.rootOrigin[k]) || !(a.rootSize[k] == b.rootSize[k])) {
            return false;
        }
    }
    return a.levels == b.levels;
}

}  // namespace

DenseTileWriter::DenseTileWriter() : pointBounds_(emptyBox()) {}

bool DenseTileWriter::write(const std::string& path,
                            const std::vector<std::shared_ptr<DenseOctree>>& parts,
                            const ProgressCallback& progress) {
    sources_.clear();
    for (const auto& part : parts) {
        if (part) {
            sources_.push_back(part);
        }
    }
    if (sources_.empty()) {
        return false;
    }
    DenseTree::Index& out = index();
    // A fresh index keeps nodes of an earlier join by the same writer out of this one.
    out = DenseTree::Index();
    const DenseTree::Index& first = sources_.front()->index();
    std::copy(first.rootOrigin, first.rootOrigin + 3, out.rootOrigin);
    std::copy(first.rootSize, first.rootSize + 3, out.rootSize);
    out.levels = first.levels;
    // This check precedes the creation of any output file.
    for (const auto& source : sources_) {
        if (!sameCube(out, source->index())) {
            return false;  // its points would be restored in the wrong cubes
        }
    }
    // Node 0 exists even when every source tree is empty, so the result then has one root with an
    // empty record.
    out.nodes.emplace_back();
    for (const auto& source : sources_) {
        if (!source->index().nodes.empty()) {
            mergeTree(0, *source, 0);
        }
    }
    // The tree is final here, so both tables can be sized once. They are indexed by node number,
    // not by file position: if the root has children in slots 0 and 1 and the first has a child,
    // mergeTree numbers them 1, 3 and 2, while the records follow as 0, 1, 3, 2.
    const std::size_t n = out.nodes.size();
    out.offsets.assign(n, 0);
    out.sizes.assign(n, 0);

    // Declared before the stream, so that on an early return the stream is destroyed, and its file
    // closed, before the temporary is.
    OutputFile temporary(path, OutputUse::ProjectData);  // removed unless renamed into place
    utf8::ofstream file(kJoinBuffer);                    // output: `temporary`'s temporary
    if (temporary.isOpen()) {
        file.open(temporary.temporaryPath(), std::ios_base::out | std::ios_base::binary);
    }
    if (!file.is_open()) {
        throw std::runtime_error("Can't create file: " + path);
    }
    if (!writeOc3Header(file)) {
        return false;
    }
    pointBounds_ = emptyBox();
    const Box3 root = nodeBox(0);
    if (!writeNode(0, std::string(), root, file)) {
        return false;
    }
    // The root counts as written, so with five nodes the first report is 40 and the last 100; a
    // lone root reports nothing.
    std::size_t written = 1;
    struct Step {
        std::int32_t node;
        std::string path;
        Box3 cube;
    };
    // Nodes on the stack already have their record; what remains is to write their children's.
    std::vector<Step> stack{{0, std::string(), root}};
    while (!stack.empty()) {
        const Step step = std::move(stack.back());
        stack.pop_back();
        std::vector<Step> children;
        for (int s = 0; s < 8; ++s) {
            const std::int32_t child = out.nodes[static_cast<std::size_t>(step.node)].child[s];
            if (child < 0) {
                continue;
            }
            // The path holds raw slot values 0 to 7, not digits, so it may contain zero bytes and
            // must not be handled as a C string.
            Step next{child, step.path + static_cast<char>(s), childBox(step.cube, s)};
            if (!writeNode(child, next.path, next.cube, file)) {
                return false;
            }
            ++written;
            progress.setProgress(100.0 * static_cast<double>(written) / static_cast<double>(n));
            children.push_back(std::move(next));
        }
        // Visited in pre-order: the first child on top.
        stack.insert(stack.end(), std::make_move_iterator(children.rbegin()),
                     std::make_move_iterator(children.rend()));
    }
    // The index goes last: its bounds, offsets and sizes are known only after the final record.
    out.bounds = pointBounds_;
    if (!writeOc3Index(*this, file)) {
        return false;
    }
    // Closing flushes the buffer, so a full disk may show only here; a failed stream is never
    // committed.
    file.close();
    if (file.fail() || !temporary.commit()) {
        throw std::runtime_error("Can't write file: " + path);
    }
    return true;
}

void DenseTileWriter::mergeTree(std::int32_t node, const DenseOctree& source,
                                std::int32_t sourceNode) {
    const DenseTree::Index& from = source.index();
    // Depth first with an explicit stack (a part's depth never reaches the call stack); output
    // nodes are numbered as they are met, children in slot order.
    struct Step {
        std::int32_t node;
        std::int32_t sourceNode;
        int nextSlot;
    };
    std::vector<Step> stack{{node, sourceNode, 0}};
    while (!stack.empty()) {
        Step& top = stack.back();
        const DenseTree::Node& sourceEntry = from.nodes[static_cast<std::size_t>(top.sourceNode)];
        while (top.nextSlot < 8 && sourceEntry.child[top.nextSlot] < 0) {
            ++top.nextSlot;
        }
        if (top.nextSlot == 8) {
            stack.pop_back();
            continue;
        }
        // The slot is advanced before descending, so the walk resumes at the next one when this
        // step is on top again.
        const int s = top.nextSlot++;
        const std::int32_t parent = top.node;
        auto& nodes = index().nodes;
        // A child added by an earlier source is reused, which is what unites the trees. The parent
        // is indexed anew after push_back because the vector may have moved.
        if (nodes[static_cast<std::size_t>(parent)].child[s] < 0) {
            DenseTree::Node added;
            added.parent = parent;
            nodes.push_back(added);
            nodes[static_cast<std::size_t>(parent)].child[s] =
                static_cast<std::int32_t>(nodes.size() - 1);
        }
        const Step next{nodes[static_cast<std::size_t>(parent)].child[s], sourceEntry.child[s], 0};
        stack.push_back(next);  // `top` and `sourceEntry` are not used past this point
    }
}

bool DenseTileWriter::gatherNode(DenseOctree::NodePoints& points, DenseOctree& source,
                                 const std::string& path) {
    const DenseTree::Index& table = source.index();
    if (table.nodes.empty()) {
        return true;
    }
    std::int32_t node = 0;
    for (const char slot : path) {
        node = table.nodes[static_cast<std::size_t>(node)].child[static_cast<int>(slot)];
        if (node < 0) {
            return true;
        }
    }
    DenseOctree::NodePoints read;
    const bool ok = source.readNode(node, read);
    // Closed before the result is checked, so a failed read leaves no file open either.
    source.close();  // at most one source file open at a time
    if (!ok) {
        return false;
    }
    points.positions.insert(points.positions.end(), read.positions.begin(), read.positions.end());
    points.normals.insert(points.normals.end(), read.normals.begin(), read.normals.end());
    points.colours.insert(points.colours.end(), read.colours.begin(), read.colours.end());
    points.classes.insert(points.classes.end(), read.classes.begin(), read.classes.end());
    return true;
}

bool DenseTileWriter::writeNode(std::int32_t node, const std::string& path, const Box3& cube,
                                std::ostream& out) {
    const std::streampos start = out.tellp();
    if (start < 0) {
        return false;
    }
    DenseOctree::NodePoints points;
    for (const auto& source : sources_) {
        if (!gatherNode(points, *source, path)) {
            return false;
        }
        source->close();
    }
    double step[3];
    // Width of one cell on each axis; position 0 maps to the cube's low face.
    for (int a = 0; a < 3; ++a) {
        step[a] = (cube[3 + a] - cube[a]) / DenseTree::kCellsPerAxis;
    }
    // There is one class per point but three position values, so the class count gives the number
    // of points.
    for (std::size_t i = 0; i < points.classes.size(); ++i) {
        addToBox(pointBounds_, {cube[0] + step[0] * points.positions[3 * i],
                                cube[1] + step[1] * points.positions[3 * i + 1],
                                cube[2] + step[2] * points.positions[3 * i + 2]});
    }
    if (!writeOc3NodeRecord(points.positions, points.normals, points.colours, points.classes,
                            out)) {
        return false;
    }
    index().offsets[static_cast<std::size_t>(node)] = static_cast<std::uint64_t>(start);
    index().sizes[static_cast<std::size_t>(node)] = static_cast<std::uint32_t>(
        static_cast<std::uint64_t>(out.tellp()) - static_cast<std::uint64_t>(start));
    return true;
}

}  // namespace orb
