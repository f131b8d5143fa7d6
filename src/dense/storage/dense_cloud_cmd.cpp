#include "dense/storage/dense_cloud_cmd.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_cloud_selection.h"
#include "dense/storage/dense_editor.h"
#include "foundation/exceptions.h"
#include "foundation/log.h"

namespace orb {

namespace {

constexpr char kStatus[] = "Updating dense cloud...";

struct Stats {
    std::uint64_t valid = 0;
    std::array<std::uint64_t, kDenseClassCounters> classes{};
};

void decrease(std::uint64_t& v) {
    if (v > 0) {
        --v;
    }
}

std::size_t classSlot(std::uint8_t byte) {
    return static_cast<std::size_t>(byte & DenseTree::kClassMask);
}

// Gathers changed points into runs of consecutive indices with one previous byte.
class RunRecorder {
  public:
    explicit RunRecorder(std::vector<DenseCloudCmd::Run>& runs, std::int32_t tile = 0)
        : runs_(runs), tile_(tile) {}
    void record(std::int32_t node, std::uint64_t index, std::uint8_t previous) {
        if (open_.count > 0 && open_.node == node && open_.first + open_.count == index &&
            open_.previous == previous) {
            ++open_.count;
            return;
        }
        close();
        open_ = {index, 1, node, previous, tile_};
    }
    void close() {
        if (open_.count > 0) {
            runs_.push_back(open_);
        }
        open_.count = 0;
    }

  private:
    std::vector<DenseCloudCmd::Run>& runs_;
    std::int32_t tile_;
    DenseCloudCmd::Run open_;
};

// Statistics of a deepest-level point whose byte goes from `from` to `to`.
void account(Stats& s, std::uint8_t from, std::uint8_t to) {
    const bool wasValid = (from & DenseTree::kRemovedBit) == 0;
    const bool isValid = (to & DenseTree::kRemovedBit) == 0;
    if (wasValid) {
        decrease(s.classes[classSlot(from)]);
        if (!isValid) {
            decrease(s.valid);
        }
    }
    if (isValid) {
        ++s.classes[classSlot(to)];
        if (!wasValid) {
            ++s.valid;
        }
    }
}

// Writes the previous bytes of `runs` back, node by node. With `stats`, keeps them in step;
// with `replaced`, records the bytes it overwrote (the runs that undo this write-back).
// The runs [begin, end) all belong to the editor's tile; `done` counts the runs of the whole
// write-back handled before them, of `all`.
void writeBackTile(DenseEditor& editor, std::int32_t tile, const DenseCloudCmd::Run* begin,
                   const DenseCloudCmd::Run* end, Stats* stats,
                   std::vector<DenseCloudCmd::Run>* replaced, const ProgressCallback* progress,
                   std::size_t done, std::size_t all) {
    const DenseTree::Index& index = editor.index();
    std::vector<DenseCloudCmd::Run> scratch;
    RunRecorder recorder(replaced ? *replaced : scratch, tile);
    DenseTree::NodeData data;
    bool inHand = false;
    bool deepest = false;
    for (const DenseCloudCmd::Run* it = begin; it != end; ++it) {
        const DenseCloudCmd::Run& run = *it;
        if (progress) {
            progress->setProgress(100.0 * static_cast<double>(done++) / static_cast<double>(all));
        }
        if (!inHand || data.cursor.node != run.node) {
            recorder.close();  // before the write, so that a failed write is undone too
            if (inHand) {
                editor.writeNode(data.cursor, data);
                if (progress) {
                    progress->checkAborted();  // a cancel here is rolled back like a failure
                }
            }
            if (run.node < 0 || static_cast<std::size_t>(run.node) >= index.nodes.size()) {
                throw std::runtime_error("Invalid index");
            }
            editor.readNode(editor.nodeCube(run.node), data);
            inHand = true;
            deepest = DenseTree::nodeDepth(index, run.node) == index.levels - 1;
        }
        if (run.first > data.count || run.count > data.count - run.first) {
            throw std::runtime_error("Invalid index");
        }
        for (std::uint64_t i = run.first; i < run.first + run.count; ++i) {
            std::uint8_t& byte = data.storage[i].classByte;
            if (stats && deepest) {
                account(*stats, byte, run.previous);
            }
            recorder.record(run.node, i, byte);
            byte = run.previous;
        }
    }
    recorder.close();
    if (inHand) {
        editor.writeNode(data.cursor, data);
        if (progress) {
            progress->checkAborted();
        }
    }
    editor.close();
}

// Writes the bytes of `runs` over the stored ones, tile by tile (runs of one tile together),
// through an editor per tile. With `stats`, keeps them in step; with `replaced`, records the
// bytes it overwrote, also of a tile whose write-back then failed.
void writeBack(DenseCloud& cloud, const std::vector<DenseCloudCmd::Run>& runs, Stats* stats,
               std::vector<DenseCloudCmd::Run>* replaced, const ProgressCallback* progress) {
    std::size_t r = 0;
    while (r < runs.size()) {
        const std::int32_t tile = runs[r].tile;
        std::size_t end = r;
        while (end < runs.size() && runs[end].tile == tile) {
            ++end;
        }
        if (tile < 0 || static_cast<std::size_t>(tile) >= cloud.tiles().size()) {
            throw std::runtime_error("Invalid index");
        }
        DenseEditor editor;
        editor.openTile(cloud.shared_from_this(), static_cast<std::size_t>(tile));
        writeBackTile(editor, tile, runs.data() + r, runs.data() + end, stats, replaced, progress,
                      r, runs.size());
        r = end;
    }
}

// Puts back the bytes of `runs` after a failed edit; a failure here is reported, not thrown,
// so that the edit's own error reaches the caller.
void rollBack(DenseCloud& cloud, const std::vector<DenseCloudCmd::Run>& runs) {
    if (runs.empty()) {
        return;
    }
    try {
        writeBack(cloud, runs, nullptr, nullptr, nullptr);
    } catch (const std::exception& e) {
        logErr() << "Dense cloud edit could not be rolled back: " << e.what();
    }
}

Stats statsOf(const DenseCloud& cloud) {
    Stats s;
    s.valid = cloud.pointCount();
    s.classes = cloud.classCounts();
    return s;
}

// The selection tree of tile `tile`: the first tile's `tree`, a later one's entry of
// `laterTiles`, or an empty tree (nothing of the tile selected).
const std::vector<std::uint8_t>& treeOfTile(const DenseCloudSelection& selection,
                                            std::size_t tile) {
    static const std::vector<std::uint8_t> kNothing;
    if (tile == 0) {
        return selection.tree;
    }
    return tile - 1 < selection.laterTiles.size() ? selection.laterTiles[tile - 1] : kNothing;
}

// One pass over one tile's octree for an edit: counts or edits the nodes the kind processes.
// `tree` is that tile's selection tree (with `selection` non-null).
class EditWalk {
  public:
    EditWalk(DenseEditor& editor, std::int32_t tile, DenseCloudCmd::Kind kind, int crop, int target,
             const std::vector<std::uint8_t>& filter, const DenseCloudSelection* selection,
             const std::vector<std::uint8_t>* tree)
        : editor_(editor),
          index_(editor.index()),
          tile_(tile),
          kind_(kind),
          crop_(crop),
          target_(target),
          filter_(filter),
          selection_(selection),
          tree_(selection ? tree : nullptr),
          it_(iterator()) {}

    std::uint64_t count() {
        counting_ = true;
        run();
        return counted_;
    }
    // `done` nodes of the whole edit, of `total`, were processed before this tile.
    void edit(double done, double total, Stats& stats, std::vector<DenseCloudCmd::Run>& runs,
              const ProgressCallback& progress) {
        counting_ = false;
        done_ = done;
        total_ = total;
        stats_ = &stats;
        runs_ = &runs;
        progress_ = &progress;
        run();
    }

  private:
    DenseCloudSelection::Iterator iterator() const {
        return tree_ ? DenseCloudSelection::Iterator(tree_->data(), tree_->size())
                     : DenseCloudSelection::Iterator(nullptr, 0);
    }

    void run() {
        if (index_.nodes.empty()) {
            return;
        }
        it_ = iterator();
        path_.clear();
        // Depth first in slot order with an explicit stack: a tree's depth never reaches the
        // call stack (node files are refused beyond their level count, but a walk must not
        // depend on that).
        struct Step {
            DenseTree::NodeCursor cursor;
            int depth;
            int nextSlot;
        };
        std::vector<Step> stack;
        const DenseTree::NodeCursor root = editor_.nodeCube(0);
        if (enter(root, 0)) {
            stack.push_back({root, 0, 0});
        }
        while (!stack.empty()) {
            Step& top = stack.back();
            const DenseTree::Node& node = index_.nodes[static_cast<std::size_t>(top.cursor.node)];
            while (top.nextSlot < 8 && node.child[top.nextSlot] < 0) {
                ++top.nextSlot;
            }
            if (top.nextSlot == 8) {
                stack.pop_back();
                if (!stack.empty()) {
                    path_.pop_back();  // back to the parent's path
                }
                continue;
            }
            const int slot = top.nextSlot++;
            const DenseTree::NodeCursor child = DenseTree::childCursor(index_, top.cursor, slot);
            const int depth = top.depth + 1;
            path_.push_back(slot);
            if (enter(child, depth)) {
                stack.push_back({child, depth, 0});  // `top` is not used past this point
            } else {
                path_.pop_back();
            }
        }
    }

    // Counts or processes one node; false when nothing below it changes.
    bool enter(const DenseTree::NodeCursor& cursor, int depth) {
        auto coverage = DenseCloudSelection::Inside;
        if (selection_) {
            coverage = !it_.seek(path_)         ? DenseCloudSelection::Outside
                       : it_.data[it_.pos] == 0 ? DenseCloudSelection::Inside
                                                : DenseCloudSelection::Partial;
            const bool cropping = kind_ == DenseCloudCmd::RemoveSelectedPoints && crop_ != 0;
            if (coverage ==
                (cropping ? DenseCloudSelection::Inside : DenseCloudSelection::Outside)) {
                return false;  // nothing below changes
            }
        }
        if (counting_) {
            ++counted_;
        } else {
            process(cursor, depth, coverage);
        }
        return true;
    }

    bool qualifies(std::uint8_t byte, bool selected) const {
        const bool removed = (byte & DenseTree::kRemovedBit) != 0;
        if (!filter_.empty() && filter_[classSlot(byte)] == 0) {
            return false;
        }
        switch (kind_) {
            case DenseCloudCmd::RemovePoints:
            case DenseCloudCmd::AssignClass:
                return !removed;
            case DenseCloudCmd::RemoveSelectedPoints:
                return !removed && (selected != (crop_ != 0));
            case DenseCloudCmd::AssignClassToSelection:
                return !removed && selected;
            case DenseCloudCmd::RestorePoints:
                return removed;
            case DenseCloudCmd::ReplaceClasses:
                return false;  // its runs name the points; it never walks the tree
        }
        return false;
    }

    std::uint8_t changed(std::uint8_t byte) const {
        switch (kind_) {
            case DenseCloudCmd::AssignClass:
            case DenseCloudCmd::AssignClassToSelection:
                return static_cast<std::uint8_t>((byte & 0xC0) | target_);
            case DenseCloudCmd::RestorePoints:
                return static_cast<std::uint8_t>(byte & ~DenseTree::kRemovedBit);
            default:
                return static_cast<std::uint8_t>(byte | DenseTree::kRemovedBit);
        }
    }

    void process(const DenseTree::NodeCursor& cursor, int depth,
                 DenseCloudSelection::Coverage coverage) {
        editor_.readNode(cursor, data_);
        if (coverage == DenseCloudSelection::Partial) {
            DenseCloudSelection::Iterator copy = it_;
            selection_->selectPoints(data_, copy, flags_);
        }
        const bool deepest = depth == index_.levels - 1;
        RunRecorder recorder(*runs_, tile_);
        bool any = false;
        for (std::uint64_t i = 0; i < data_.count; ++i) {
            std::uint8_t& byte = data_.storage[i].classByte;
            const bool selected = coverage == DenseCloudSelection::Inside ||
                                  (coverage == DenseCloudSelection::Partial && flags_[i] != 0);
            if (!qualifies(byte, selected)) {
                continue;
            }
            recorder.record(cursor.node, i, byte);
            const std::uint8_t next = changed(byte);
            if (deepest) {
                account(*stats_, byte, next);
            }
            byte = next;
            any = true;
        }
        recorder.close();  // before the write, so that a failed write is rolled back too
        if (any) {
            editor_.writeNode(cursor, data_);
        }
        ++processed_;
        progress_->setProgress(100.0 * (done_ + static_cast<double>(processed_)) / total_);
    }

    DenseEditor& editor_;
    const DenseTree::Index& index_;
    std::int32_t tile_;
    DenseCloudCmd::Kind kind_;
    int crop_;
    int target_;
    const std::vector<std::uint8_t>& filter_;
    const DenseCloudSelection* selection_;
    const std::vector<std::uint8_t>* tree_;
    DenseCloudSelection::Iterator it_;
    std::vector<int> path_;
    bool counting_ = false;
    std::uint64_t counted_ = 0;
    std::uint64_t processed_ = 0;
    double done_ = 0;
    double total_ = 1;
    Stats* stats_ = nullptr;
    std::vector<DenseCloudCmd::Run>* runs_ = nullptr;
    const ProgressCallback* progress_ = nullptr;
    DenseTree::NodeData data_;
    std::vector<std::uint8_t> flags_;
};

void checkTarget(int target) {
    if (target < 0 || target > DenseCloudCmd::kMaxTargetClass) {
        throw std::invalid_argument("Invalid point class");
    }
}

}  // namespace

void DenseCloudCmd::takeSelection() {
    selection_ = cloud_ ? cloud_->selection() : nullptr;
    if (!selection_) {
        throw null_dense_cloud_selection();
    }
}

void DenseCloudCmd::setRemovePoints(const std::set<int>& classes) {
    kind_ = RemovePoints;
    classes_ = classes;
}

void DenseCloudCmd::setRemoveSelectedPoints(const std::set<int>& classes, int crop) {
    kind_ = RemoveSelectedPoints;
    classes_ = classes;
    crop_ = crop;
    takeSelection();
}

void DenseCloudCmd::setAssignClass(const std::set<int>& classes, int target) {
    checkTarget(target);
    kind_ = AssignClass;
    classes_ = classes;
    target_ = target;
}

void DenseCloudCmd::setAssignClassToSelection(const std::set<int>& classes, int target) {
    checkTarget(target);
    kind_ = AssignClassToSelection;
    classes_ = classes;
    target_ = target;
    takeSelection();
}

void DenseCloudCmd::setRestorePoints(const std::set<int>& classes) {
    kind_ = RestorePoints;
    classes_ = classes;
}

void DenseCloudCmd::setReplaceClasses(std::vector<Run> runs) {
    for (const Run& run : runs) {
        if ((run.previous & 0x40) != 0) {
            throw std::invalid_argument("Invalid point class");
        }
    }
    kind_ = ReplaceClasses;
    classes_.clear();
    runs_ = std::move(runs);
}

void DenseCloudCmd::renumberTileNodes(std::int32_t tile, const std::vector<std::int32_t>& numbers) {
    for (Run& run : runs_) {
        if (run.tile == tile && run.node >= 0 &&
            static_cast<std::size_t>(run.node) < numbers.size()) {
            run.node = numbers[static_cast<std::size_t>(run.node)];
        }
    }
}

std::vector<std::uint8_t> DenseCloudCmd::classFilter() const {
    std::vector<std::uint8_t> filter;
    if (classes_.empty()) {
        return filter;
    }
    filter.assign(256, 0);
    for (const int c : classes_) {
        if (c >= 0 && c <= 255) {
            filter[static_cast<std::size_t>(c)] = 1;
        }
    }
    return filter;
}

void DenseCloudCmd::apply(const ProgressCallback& progress) {
    if (!cloud_) {
        throw null_dense_cloud();
    }
    if (static_cast<std::uint32_t>(kind_) > ReplaceClasses) {
        throw std::runtime_error("Invalid operation");
    }
    if (kind_ == ReplaceClasses) {
        swapRuns(progress);
        return;
    }
    runs_.clear();
    try {
        applyEdit(progress);
    } catch (...) {
        rollBack(*cloud_, runs_);
        runs_.clear();
        throw;
    }
}

void DenseCloudCmd::applyEdit(const ProgressCallback& progress) {
    const std::shared_ptr<DenseCloud> cloud = cloud_->shared_from_this();
    const std::vector<std::uint8_t> filter = classFilter();
    const bool selective = kind_ == RemoveSelectedPoints || kind_ == AssignClassToSelection;
    if (selective && !selection_) {
        throw null_dense_cloud_selection();
    }
    checkTarget(target_);
    const DenseCloudSelection* selection = selective ? selection_.get() : nullptr;
    const bool cropping = kind_ == RemoveSelectedPoints && crop_ != 0;
    // Every tile takes part: a tile the selection names nothing of is left alone, unless the
    // edit is a crop, which removes all of it. The first tile is always opened, so a cloud
    // without a usable first tile fails as before; a later tile without points is skipped.
    const std::size_t tileCount = std::max<std::size_t>(1, cloud->tiles().size());
    std::vector<std::size_t> edited;
    for (std::size_t k = 0; k < tileCount; ++k) {
        if (k > 0 && !cloud->tiles()[k]->holdsPoints()) {
            continue;
        }
        if (k > 0 && selection && !cropping && treeOfTile(*selection, k).empty()) {
            continue;
        }
        edited.push_back(k);
    }
    // A counting pass first, so that progress runs once over the whole edit.
    std::vector<double> weights;
    double total = 0;
    for (const std::size_t k : edited) {
        DenseEditor editor;
        editor.openTile(cloud, k);
        const std::vector<std::uint8_t>* tree = selection ? &treeOfTile(*selection, k) : nullptr;
        EditWalk walk(editor, static_cast<std::int32_t>(k), kind_, crop_, target_, filter,
                      selection, tree);
        weights.push_back(selection ? static_cast<double>(walk.count())
                                    : static_cast<double>(editor.index().nodes.size()));
        total += weights.back();
        editor.close();
    }
    total = std::max(total, 1.0);
    progress.setStatus(kStatus);
    Stats stats = statsOf(*cloud_);
    double done = 0;
    for (std::size_t e = 0; e < edited.size(); ++e) {
        const std::size_t k = edited[e];
        DenseEditor editor;
        editor.openTile(cloud, k);
        const std::vector<std::uint8_t>* tree = selection ? &treeOfTile(*selection, k) : nullptr;
        EditWalk walk(editor, static_cast<std::int32_t>(k), kind_, crop_, target_, filter,
                      selection, tree);
        walk.edit(done, total, stats, runs_, progress);
        editor.close();
        done += weights[e];
    }
    // Only a complete edit reaches the cloud's counters and selection.
    cloud_->setStatistics(cloud_->totalCount(), stats.valid, stats.classes);
    if (kind_ == RemoveSelectedPoints) {
        cloud_->clearSelection();
    }
}

void DenseCloudCmd::revert(const ProgressCallback& progress) {
    if (!cloud_) {
        throw null_dense_cloud();
    }
    if (kind_ == ReplaceClasses) {
        swapRuns(progress);
        return;
    }
    progress.setStatus(kStatus);
    Stats stats = statsOf(*cloud_);
    std::vector<Run> replaced;
    try {
        writeBack(*cloud_, runs_, &stats, &replaced, &progress);
    } catch (...) {
        rollBack(*cloud_, replaced);
        throw;
    }
    cloud_->setStatistics(cloud_->totalCount(), stats.valid, stats.classes);
    std::vector<Run>().swap(runs_);
    if (selection_) {
        cloud_->setSelection(selection_);
    }
}

void DenseCloudCmd::swapRuns(const ProgressCallback& progress) {
    progress.setStatus(kStatus);
    Stats stats = statsOf(*cloud_);
    std::vector<Run> replaced;
    try {
        writeBack(*cloud_, runs_, &stats, &replaced, &progress);
    } catch (...) {
        rollBack(*cloud_, replaced);
        throw;
    }
    cloud_->setStatistics(cloud_->totalCount(), stats.valid, stats.classes);
    runs_ = std::move(replaced);
}

}  // namespace orb
