// New tie point clouds from existing ones (copy, append, filtered), sorting by track, and the
// in-place k-th element selection.

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "document/components/point_cloud.h"
#include "document/photos/meta_data.h"

namespace orb {

// Returns the result of copyCloud() under the base type; the progress callback is not used, so no
// progress is reported.
std::shared_ptr<FrameComponent> PointCloud::copy(const ProgressCallback& /*progress*/) const {
    return copyCloud();
}

std::shared_ptr<PointCloud> PointCloud::copyCloud() const {
    // A cloud whose description was never read would copy as empty: read it first.
    if (!loaded_ && !const_cast<PointCloud*>(this)->load(ProgressCallback())) {
        throwUnreadable();
    }
    auto result = std::make_shared<PointCloud>();
    // The counters are taken over, not recounted, so they are exactly as current as those of this
    // cloud.
    result->validCount_ = validCount_;
    result->selectedCount_ = selectedCount_;
    result->meta_ = std::make_shared<MetaData>(*meta());
    if (auto t = tracks()) {
        result->tracks_ = copyTracks(*t);
    }
    if (auto p = points()) {
        result->points_ = copyPoints(*p);
    }
    // The last argument false reads a set without keeping it loaded, unlike the true in append().
    // A key whose set comes back null gets no entry in the copy.
    for (const ProjectionKey& key : projectionKeys()) {
        if (auto h = projections(key.first, key.second, false)) {
            result->projections_[key] = copyProjections(*h);
        }
    }
    return result;
}

namespace {

// The point moved through m (row-major, converted to floats): a finite point projectively, a
// direction through the 3x3 block and renormalised ((0, 0, 0) when it vanishes).
void transformPoint(PointCloud::Point& p, const float* m) {
    // The coordinates are read out first because each result overwrites one of them while the next
    // rows still need the old values.
    const float x = p.coord[0];
    const float y = p.coord[1];
    const float z = p.coord[2];
    // coord[3] only picks the branch and is left unchanged. With a pure translation of 5 in m[3],
    // the finite point (1, 2, 3) becomes (6, 2, 3), while the direction (0, 0, 1) stays as it is.
    if (p.coord[3] != 0) {
        const float w = m[12] * x + m[13] * y + m[14] * z + m[15];
        p.coord[0] = (m[0] * x + m[1] * y + m[2] * z + m[3]) / w;
        p.coord[1] = (m[4] * x + m[5] * y + m[6] * z + m[7]) / w;
        p.coord[2] = (m[8] * x + m[9] * y + m[10] * z + m[11]) / w;
        return;
    }
    const float dx = m[0] * x + m[1] * y + m[2] * z;
    const float dy = m[4] * x + m[5] * y + m[6] * z;
    const float dz = m[8] * x + m[9] * y + m[10] * z;
    const float length = std::sqrt(dx * dx + dy * dy + dz * dz);
    // Too short to normalise: without this exit the division below could yield infinities or NaN.
    if (static_cast<double>(length) < 1e-20) {
        p.coord[0] = p.coord[1] = p.coord[2] = 0;
        return;
    }
    const float inv = 1.0f / length;
    p.coord[0] = dx * inv;
    p.coord[1] = dy * inv;
    p.coord[2] = dz * inv;
}

}  // namespace

// Adds the tracks, projections and points of the other cloud behind the own ones, moving the added
// points through m. Track ids are positions in the track list, so each added id grows by the
// number of tracks held before. With 4 own tracks, id 2 of the other cloud becomes 6.
void PointCloud::append(const std::shared_ptr<PointCloud>& other, const Matrix4x4& m) {
    if (!other) {
        return;
    }
    const auto otherTracks = other->tracks();
    // Without tracks the count is 0, so a single projection or point in the other cloud is enough
    // to be rejected below.
    const std::uint64_t otherCount = otherTracks ? otherTracks->elements.size() : 0;
    const auto otherPoints = other->points();
    // Check everything first so that a bad cloud changes nothing: every id of the other cloud
    // must name one of its tracks, and the shifted ids must stay below the no-track value.
    std::vector<std::pair<ProjectionKey, std::shared_ptr<Projections>>> otherProjections;
    for (const ProjectionKey& key : other->projectionKeys()) {
        if (auto h = other->projections(key.first, key.second, false)) {
            for (const Projection& p : h->elements) {
                if (p.track_id >= otherCount) {
                    throw std::out_of_range("Track id out of range in appended point cloud");
                }
            }
            otherProjections.emplace_back(key, std::move(h));
        }
    }
    if (otherPoints) {
        for (const Point& p : otherPoints->elements) {
            if (p.track_id >= otherCount) {
                throw std::out_of_range("Track id out of range in appended point cloud");
            }
        }
    }
    auto own = tracks();
    const std::uint64_t offset = own ? own->elements.size() : 0;
    // The highest id after the shift is offset + otherCount - 1. The sum is formed in 64 bits so
    // that it cannot wrap before the comparison, and passing it makes the narrowing to 32 bits
    // below lossless.
    if (offset + otherCount >= kNoTrack) {
        throw std::out_of_range("Too many tracks in appended point cloud");
    }
    if (!own) {
        own = std::make_shared<Tracks>();
        setTracks(own);
    }
    const auto shift = static_cast<std::uint32_t>(offset);
    if (otherTracks) {
        own->elements.insert(own->elements.end(), otherTracks->elements.begin(),
                             otherTracks->elements.end());
    }
    // Holders extended in place are marked modified so that a cloud read from an archive
    // writes them again; projections are kept loaded so the additions land in the installed
    // holder, not in a private copy.
    own->modified = true;
    for (const auto& [key, source] : otherProjections) {
        auto target = projections(key.first, key.second, true);
        if (!target) {
            target = std::make_shared<Projections>();
            setProjections(key.first, target, key.second);
        }
        target->modified = true;
        const std::size_t start = target->elements.size();
        target->elements.insert(target->elements.end(), source->elements.begin(),
                                source->elements.end());
        // Only the entries from start on came from the other cloud; shifting from 0 would renumber
        // the projections that were already there.
        for (std::size_t i = start; i < target->elements.size(); ++i) {
            target->elements[i].track_id += shift;
        }
    }
    if (otherPoints) {
        auto target = points();
        if (!target) {
            target = std::make_shared<Points>();
            setPoints(target);
        }
        // Converted once, as transformPoint() works in floats and runs for each added point.
        float mf[16];
        for (int i = 0; i < 16; ++i) {
            mf[i] = static_cast<float>(m[i]);
        }
        target->modified = true;
        const std::size_t start = target->elements.size();
        target->elements.insert(target->elements.end(), otherPoints->elements.begin(),
                                otherPoints->elements.end());
        for (std::size_t i = start; i < target->elements.size(); ++i) {
            transformPoint(target->elements[i], mf);
            target->elements[i].track_id += shift;
        }
    }
}

// Builds a cloud holding only the listed tracks, with the projections and points that refer to
// them. The order of the indices sets the new ids: {4, 1} turns track 4 into 0 and track 1 into 1.
// An index beyond the tracks throws, and without tracks that is the case for every index.
std::shared_ptr<PointCloud> PointCloud::filtered(const std::vector<std::uint32_t>& indices) const {
    auto result = std::make_shared<PointCloud>();
    result->meta_ = std::make_shared<MetaData>(*meta());
    const auto t = tracks();
    const std::size_t n = t ? t->elements.size() : 0;
    for (std::uint32_t index : indices) {
        if (index >= n) {
            throw std::out_of_range("Track index out of range in point cloud filter");
        }
    }
    // Old id to new id; whatever is not listed keeps kNoTrack, which the loops below take as the
    // sign to drop an entry.
    std::vector<std::uint32_t> remap(n, kNoTrack);
    // Ids out of range (damaged data) have no track and are dropped like unselected ones.
    auto mapped = [&](std::uint32_t id) { return id < n ? remap[id] : kNoTrack; };
    if (t) {
        auto nt = std::make_shared<Tracks>();
        nt->elements.resize(indices.size());
        for (std::size_t i = 0; i < indices.size(); ++i) {
            nt->elements[i] = t->elements[indices[i]];
            // An index listed twice yields two tracks, but the later position overwrites the
            // earlier here. With {5, 5} the points and projections of track 5 all go to new track
            // 1, and new track 0 has none.
            remap[indices[i]] = static_cast<std::uint32_t>(i);
        }
        result->setTracks(nt);
    }
    for (const ProjectionKey& key : projectionKeys()) {
        auto source = projections(key.first, key.second, false);
        if (!source) {
            continue;
        }
        auto np = std::make_shared<Projections>();
        for (Projection p : source->elements) {
            const std::uint32_t r = mapped(p.track_id);
            if (r != kNoTrack) {
                p.track_id = r;
                np->elements.push_back(p);
            }
        }
        // A set with nothing left is not installed, so its key does not appear in the result. The
        // points holder further down is installed even when empty.
        if (!np->elements.empty()) {
            result->setProjections(key.first, np, key.second);
        }
    }
    std::int64_t valid = 0;
    std::int64_t selected = 0;
    if (auto source = points()) {
        auto np = std::make_shared<Points>();
        for (Point p : source->elements) {
            const std::uint32_t r = mapped(p.track_id);
            if (r == kNoTrack) {
                continue;
            }
            p.track_id = r;
            np->elements.push_back(p);
            valid += p.valid() ? 1 : 0;
            // Selected points count only while valid, so selected can never exceed valid.
            selected += (p.valid() && p.selected()) ? 1 : 0;
        }
        result->setPoints(np);
    }
    result->validCount_ = valid;
    result->selectedCount_ = selected;
    return result;
}

// Puts points and projections in track order by installing sorted copies, not by sorting in place.
// The new points holder makes recorded PointCloudCmd objects stop applying, as their indices refer
// to the old order. Holders already in order are left installed, so sorting a sorted cloud does
// not cost the undo history.
void PointCloud::sortByTrack() {
    if (auto p = points(); p && !Points::isSortedByTrack(*p)) {
        auto sorted = copyPoints(*p);
        Points::sortByTrack(*sorted);
        setPoints(sorted);
    }
    for (const ProjectionKey& key : projectionKeys()) {
        auto h = projections(key.first, key.second, false);
        if (h && !Projections::isSortedByTrack(*h)) {
            auto sorted = copyProjections(*h);
            Projections::sortByTrack(*sorted);
            setProjections(key.first, sorted, key.second);
        }
    }
}

// Returns the k-th smallest value, counted from 0, and reorders the array on the way: smaller or
// equal values end up before position k, larger or equal ones after it. Needs 0 <= k < n, since
// values[k] is read even when the loop never runs. For {3, 1, 2} and k = 1, the first pass fixes 1
// at position 0, the second fixes 2 at position 1, which is returned.
float quickSelect(float* values, std::int64_t n, std::int64_t k) {
    std::int64_t lo = 0;
    std::int64_t hi = n - 1;
    while (lo < hi) {
        const std::int64_t mid = (lo + hi) / 2;
        // Leaves the larger of the two at hi. The pivot is then no greater than values[hi], which
        // stops the upward scan of j without a bounds check; the pivot itself, parked at lo, stops
        // the downward scan of i.
        if (values[mid] > values[hi]) {
            std::swap(values[mid], values[hi]);
        }
        std::swap(values[lo], values[mid]);
        const float pivot = values[lo];
        std::int64_t j = lo;
        std::int64_t i = hi;
        while (true) {
            do {
                ++j;
            } while (values[j] < pivot);
            do {
                --i;
            } while (values[i] > pivot);
            if (j >= i) {
                break;
            }
            std::swap(values[j], values[i]);
        }
        // i is now the pivot's final position, so the search goes on only in the side that
        // contains k, or ends when i is k.
        std::swap(values[lo], values[i]);
        if (i > k) {
            hi = i - 1;
        } else if (i == k) {
            break;
        } else {
            lo = i + 1;
        }
    }
    return values[k];
}

}  // namespace orb
