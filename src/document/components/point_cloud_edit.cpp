// Point removals with undo and track removals.

#include "document/components/point_cloud_edit.h"

#include <ostream>

#include "foundation/log.h"

namespace orb {

// Works in two passes, because whether points at infinity take part depends on the whole selection
// and a selected one may come after unselected ones in storage.
void PointCloudCmd::apply(bool crop) {
    indices_.clear();
    const auto points = owner_->points();
    recordedOn_ = points;
    pointCount_ = points ? points->elements.size() : 0;
    // The command then stands for an empty cloud: no indices, count 0, and it applies for as long
    // as there is no points holder.
    if (!points) {
        return;
    }
    bool infinitySelected = false;
    for (const PointCloud::Point& p : points->elements) {
        infinitySelected = infinitySelected || (p.valid() && p.selected() && p.coord[3] == 0);
    }
    for (std::size_t i = 0; i < points->elements.size(); ++i) {
        const PointCloud::Point& p = points->elements[i];
        // With crop false this skips the unselected points, with crop true the selected ones.
        if (!p.valid() || p.selected() == crop) {
            continue;
        }
        // Matters only for crop: in a plain removal a point at infinity that gets this far is
        // itself selected, so the flag is already true.
        if (p.coord[3] == 0 && !infinitySelected) {
            continue;
        }
        indices_.push_back(static_cast<std::uint32_t>(i));
    }
}

bool PointCloudCmd::applies() const {
    const auto points = owner_->pointsHandle();
    if (!points) {
        return pointCount_ == 0;
    }
    // Once the recorded holder is gone, lock() gives null, which cannot equal the non-null handle.
    // The size check catches points added to or taken from the same holder; changed flags alone do
    // not end the command.
    return points == recordedOn_.lock() && points->elements.size() == pointCount_;
}

bool PointCloudCmd::setValid(bool valid) {
    if (!applies()) {
        return false;
    }
    if (auto points = owner_->points()) {
        for (std::uint32_t i : indices_) {
            auto& flags = points->elements[i].flags;
            // Only the valid bit changes. The selected bit stays on removed points, so an undo
            // brings the selection back too. As apply() records valid points only, setting the bit
            // on all of them never revives a point that was invalid before.
            flags =
                valid ? (flags | PointCloud::Point::kValid) : (flags & ~PointCloud::Point::kValid);
        }
    }
    owner_->updateValidCount();
    owner_->updateSelection();
    return true;
}

void PointCloud::removeSelectedPoints(bool crop) {
    // Without this exit a crop with nothing selected would record every valid finite point and
    // remove them all.
    if (countSelected() == 0) {
        return;
    }
    auto command = std::make_shared<PointCloudCmd>(this);
    // Must come before execute(), whose redo() works on the indices recorded here.
    command->apply(crop);
    (void)execute(command);  // marked modified below whatever it did
    modified_ = true;
    notifyModified();
}

// Carries out a command already recorded with apply() and makes it the newest undo step. The redo
// history is dropped only after success; a command that fails leaves both stacks as they were.
bool PointCloud::execute(const std::shared_ptr<PointCloudCmd>& command) {
    if (!command || !command->redo()) {
        return false;
    }
    redo_.clear();
    undo_.push_back(command);
    modified_ = true;
    notifyModified();
    return true;
}

bool PointCloud::undo() {
    if (undo_.empty()) {
        return false;
    }
    auto command = undo_.back();
    undo_.pop_back();
    const bool done = command->undo();
    // The command changes stacks even when it failed, so a stale one does not block the older
    // steps below it.
    redo_.push_back(command);
    modified_ = true;
    notifyModified();
    return done;
}

bool PointCloud::redo() {
    if (redo_.empty()) {
        return false;
    }
    auto command = redo_.back();
    redo_.pop_back();
    const bool done = command->redo();
    // Pushed directly instead of through execute(), which would clear the redo steps still
    // waiting.
    undo_.push_back(command);
    modified_ = true;
    notifyModified();
    return done;
}

bool PointCloud::canUndo() const {
    // Asks only the newest command; one that no longer applies on top gives false whatever lies
    // beneath.
    return !undo_.empty() && undo_.back()->canUndo();
}

bool PointCloud::canRedo() const {
    return !redo_.empty() && redo_.back()->canRedo();
}

namespace {

// New ids of the tracks: kept ones numbered in order, the others kNoTrack; the kept colours.
std::shared_ptr<PointCloud::Tracks> renumberTracks(const PointCloud::Tracks& tracks,
                                                   const std::vector<char>& keep,
                                                   std::vector<std::uint32_t>& newId,
                                                   std::uint64_t& removed) {
    auto kept = std::make_shared<PointCloud::Tracks>();
    // For keep {1, 0, 1} newId becomes {0, kNoTrack, 1} and removed is 1.
    newId.assign(keep.size(), kNoTrack);
    removed = 0;
    for (std::size_t j = 0; j < keep.size(); ++j) {
        if (keep[j]) {
            newId[j] = static_cast<std::uint32_t>(kept->elements.size());
            kept->elements.push_back(tracks.elements[j]);
        } else {
            ++removed;
        }
    }
    return kept;
}

// Copies points or projections with their new track ids, in the same order. Entries of dropped
// tracks go, and so do those whose id was out of range before. The source is not touched.
template <class H>
std::shared_ptr<H> renumbered(const H& source, const std::vector<std::uint32_t>& newId) {
    auto copy = std::make_shared<H>();
    copy->elements.reserve(source.elements.size());
    for (auto e : source.elements) {
        e.track_id = e.track_id < newId.size() ? newId[e.track_id] : kNoTrack;
        if (e.track_id != kNoTrack) {
            copy->elements.push_back(e);
        }
    }
    copy->count = source.elementCount();
    return copy;
}

}  // namespace

void PointCloud::removeSelectedTracks(bool crop) {
    const auto t = tracks();
    if (!t) {
        return;
    }
    const auto p = points();
    const std::size_t n = t->elements.size();
    // Tracks start as kept, so one without a valid point survives. A single valid point that is
    // selected (crop: not selected) is enough to drop its track.
    std::vector<char> keep(n, 1);
    bool any = false;
    if (p) {
        for (const Point& point : p->elements) {
            if (point.valid() && point.selected() != crop && point.track_id < n) {
                keep[point.track_id] = 0;
                any = true;
            }
        }
    }
    // Nothing to drop: the holders stay installed, and with them the undo history.
    if (!any) {
        return;
    }
    // Every projection set is read before anything is installed, so an unreadable archive
    // leaves the cloud as it was.
    std::vector<std::pair<ProjectionKey, std::shared_ptr<Projections>>> sets;
    for (const ProjectionKey& key : projectionKeys()) {
        if (auto h = projections(key.first, key.second, false)) {
            sets.emplace_back(key, std::move(h));
        }
    }
    std::vector<std::uint32_t> newId;
    std::uint64_t removed = 0;
    auto kept = renumberTracks(*t, keep, newId, removed);
    logOut() << "removed " << removed << " tracks" << std::endl;
    setTracks(kept);
    // p is not null here, because any is set only while going through its points. Installing a new
    // holder ends the recorded point removals.
    setPoints(renumbered(*p, newId));
    ProjectionKeys empty;
    for (const auto& [key, h] : sets) {
        auto copy = renumbered(*h, newId);
        if (copy->elements.empty()) {
            empty.insert(key);
        }
        setProjections(key.first, copy, key.second);
    }
    removeProjectionsOfPairs(empty);
    updateValidCount();
    updateSelection();
    modified_ = true;
    notifyModified();
}

// Keeps the tracks that have at least one valid point, the reverse default of
// removeSelectedTracks(): here a track starts as dropped. Invalid points stay if another point
// keeps their track. Without a points holder nothing happens, rather than every track going.
void PointCloud::removeUnusedTracks() {
    const auto t = tracks();
    const auto p = points();
    if (!t || !p) {
        return;
    }
    const std::size_t n = t->elements.size();
    std::vector<char> keep(n, 0);
    for (const Point& point : p->elements) {
        if (point.valid() && point.track_id < n) {
            keep[point.track_id] = 1;
        }
    }
    std::vector<std::pair<ProjectionKey, std::shared_ptr<Projections>>> sets;
    for (const ProjectionKey& key : projectionKeys()) {
        if (auto h = projections(key.first, key.second, false)) {
            sets.emplace_back(key, std::move(h));
        }
    }
    std::vector<std::uint32_t> newId;
    std::uint64_t removed = 0;
    auto kept = renumberTracks(*t, keep, newId, removed);
    setTracks(kept);
    setPoints(renumbered(*p, newId));
    for (const auto& [key, h] : sets) {
        setProjections(key.first, renumbered(*h, newId), key.second);
    }
}

}  // namespace orb
