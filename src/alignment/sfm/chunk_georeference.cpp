#include "alignment/sfm/chunk_georeference.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "alignment/bundle/camera_block.h"
#include "alignment/sfm/block_loading.h"
#include "alignment/sfm/reference_alignment.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/marker.h"
#include "document/model/sensor.h"
#include "foundation/log.h"
#include "numeric/rotation.h"

namespace orb {

namespace {

// Determinant below which a fitted rotation (unit columns) counts as singular.
constexpr double kMinRotationDeterminant = 0.5;

// What keeps a camera or marker reference location from the fit, in the order it is judged;
// Usable when nothing does. A camera position without an altitude is no 3D reference whether or
// not its camera is aligned, so that is said first.
enum class ReferenceUse { Unticked, NoAltitude, NotAligned, NoPosition, NoWeight, Usable };

// A loaded camera's reference location (unticked ones are not loaded): usable when the camera is
// aligned, its station placed and its reference weighed.
ReferenceUse useOf(const BlockCamera& c, const CameraBlock& block) {
    if (!c.aligned || !block.stations[c.station].hasPosition) {
        return ReferenceUse::NotAligned;
    }
    if (!c.hasLocationReference || !(referenceWeight(c.locationWeight) > 0)) {
        return ReferenceUse::NoWeight;  // also a reference the local frame cannot weigh
    }
    return ReferenceUse::Usable;
}

// A loaded marker's reference location: usable when the marker has a finite estimated position
// and its reference is weighed.
ReferenceUse useOf(const BlockMarker& m) {
    if (!m.hasPosition || m.infinite) {
        return ReferenceUse::NoPosition;
    }
    if (!m.hasReference || !(referenceWeight(m.locationWeight) > 0)) {
        return ReferenceUse::NoWeight;
    }
    return ReferenceUse::Usable;
}

std::vector<vector3<double>> usableReferences(const CameraBlock& block) {
    std::vector<vector3<double>> refs;
    for (const BlockCamera& c : block.cameras) {
        if (useOf(c, block) == ReferenceUse::Usable) {
            refs.push_back(
                {c.referenceLocation[0], c.referenceLocation[1], c.referenceLocation[2]});
        }
    }
    for (const BlockMarker& m : block.markers) {
        if (useOf(m) == ReferenceUse::Usable) {
            refs.push_back(
                {m.referenceLocation[0], m.referenceLocation[1], m.referenceLocation[2]});
        }
    }
    return refs;
}

// Some camera of the block is aligned or some marker has an estimated position: a fit has
// something to carry.
bool anythingPlaced(const CameraBlock& block) {
    for (const BlockCamera& c : block.cameras) {
        if (c.aligned && block.stations[c.station].hasPosition) {
            return true;
        }
    }
    for (const BlockMarker& m : block.markers) {
        if (m.hasPosition && !m.infinite) {
            return true;
        }
    }
    return false;
}

double distance(const vector3<double>& a, const vector3<double>& b) {
    const double dx = a.x - b.x;
    const double dy = a.y - b.y;
    const double dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

bool finiteTransform(const CameraBlock& block) {
    for (double v : block.translation) {
        if (!std::isfinite(v)) {
            return false;
        }
    }
    for (double v : block.rotation) {
        if (!std::isfinite(v)) {
            return false;
        }
    }
    return std::isfinite(block.scale);
}

// The block's transform is storable: finite, a positive scale, a proper rotation.
bool soundTransform(const CameraBlock& block) {
    if (!finiteTransform(block)) {
        return false;
    }
    if (block.hasScale && !(block.scale > 0)) {
        return false;
    }
    return !block.hasRotation || determinant3x3(block.rotation) > kMinRotationDeterminant;
}

// Takes the references out of the block so that the fit falls back to the scale bars.
void dropLocationReferences(CameraBlock& block) {
    for (BlockCamera& c : block.cameras) {
        c.hasLocationReference = false;
        c.hasRotationReference = false;
    }
    for (BlockMarker& m : block.markers) {
        m.hasReference = false;
    }
}

// The camera and marker references of a chunk, by what keeps each from the fit: one count per
// camera and per marker with a reference location, whatever its tick.
struct ReferenceCensus {
    std::map<ReferenceUse, std::size_t> cameras;
    std::map<ReferenceUse, std::size_t> markers;

    std::size_t total(const std::map<ReferenceUse, std::size_t>& kind) const {
        std::size_t n = 0;
        for (const auto& [_, count] : kind) {
            n += count;
        }
        return n;
    }
    std::size_t total() const { return total(cameras) + total(markers); }
};

// Unticked references are not loaded into the block, so the chunk is asked for those; the rest is
// judged on the block by useOf, as usableReferences judges it. A marker counts once however many
// frames hold it: usable when it is in one of them. loadFromChunk appends each frame's markers in
// frame order.
ReferenceCensus takeCensus(const Chunk& chunk, const CameraBlock& block) {
    ReferenceCensus census;
    std::map<EntityKey, const BlockCamera*> loaded;
    for (const BlockCamera& c : block.cameras) {
        loaded[static_cast<EntityKey>(c.key)] = &c;
    }
    for (const std::shared_ptr<CameraBase>& camera : chunk.cameras()) {
        const CameraReference ref = camera->reference();
        if (!ref.hasLocation) {
            continue;
        }
        const auto it = loaded.find(camera->key);
        const ReferenceUse why = !ref.enabled         ? ReferenceUse::Unticked
                                 : !ref.hasAltitude   ? ReferenceUse::NoAltitude
                                 : it == loaded.end() ? ReferenceUse::NotAligned
                                                      : useOf(*it->second, block);
        ++census.cameras[why];
    }
    std::map<EntityKey, ReferenceUse> markers;
    std::size_t index = 0;
    for (const std::shared_ptr<Frame>& frame : chunk.frames()) {
        for (const std::shared_ptr<Marker>& marker : frame->markers()) {
            const BlockMarker* m = index < block.markers.size() ? &block.markers[index] : nullptr;
            ++index;
            const MarkerReference ref = marker->base()->reference();
            if (!ref.hasLocation) {
                continue;
            }
            const ReferenceUse why = !ref.enabled   ? ReferenceUse::Unticked
                                     : m == nullptr ? ReferenceUse::NoPosition
                                                    : useOf(*m);
            // The best its frames give: the enumerators run from the farthest to usable.
            const auto [it, made] = markers.try_emplace(marker->base()->key, why);
            if (!made) {
                it->second = std::max(it->second, why);
            }
        }
    }
    for (const auto& [_, why] : markers) {
        ++census.markers[why];
    }
    return census;
}

// "3 camera references, none aligned", "1 marker reference, unticked", "5 camera references: 2
// unticked, 3 without an altitude".
std::string describeKind(const std::map<ReferenceUse, std::size_t>& kind, std::size_t total,
                         const char* noun) {
    struct Words {
        const char* one;  // of a single reference, and after a count
        const char* all;  // of every one of several
    };
    const auto words = [&](ReferenceUse why) -> Words {
        switch (why) {
            case ReferenceUse::Unticked:
                return {"unticked", "all unticked"};
            case ReferenceUse::NoAltitude:
                return {"without an altitude", "none with an altitude"};
            case ReferenceUse::NotAligned:
                return {"not aligned", "none aligned"};
            case ReferenceUse::NoPosition:
                return {"without an estimated position", "none with an estimated position"};
            default:
                return {"with an accuracy of 0", "all with an accuracy of 0"};
        }
    };
    std::string text = std::to_string(total) + " " + noun + " reference" + (total == 1 ? "" : "s");
    if (kind.size() == 1) {
        const Words w = words(kind.begin()->first);
        return text + ", " + (total == 1 ? w.one : w.all);
    }
    std::string parts;
    for (const auto& [why, count] : kind) {
        parts += (parts.empty() ? "" : ", ") + std::to_string(count) + " " + words(why).one;
    }
    return text + ": " + parts;
}

// The reason when references exist but none takes part in the fit.
std::string noUsableReference(const ReferenceCensus& census) {
    std::string kinds;
    for (const auto& [kind, noun] :
         {std::pair{&census.cameras, "camera"}, std::pair{&census.markers, "marker"}}) {
        if (const std::size_t n = census.total(*kind); n != 0) {
            kinds += (kinds.empty() ? "" : "; ") + describeKind(*kind, n, noun);
        }
    }
    return "no camera or marker reference is usable (" + kinds + ")";
}

}  // namespace

bool hasWellPosedReferences(const CameraBlock& block) {
    const std::vector<vector3<double>> refs = usableReferences(block);
    if (refs.size() < 3) {
        return false;
    }
    // The line through the first location and the one farthest from it; the locations span a
    // plane when some location lies off that line.
    std::size_t far = 0;
    double extent = 0;
    for (std::size_t i = 1; i < refs.size(); ++i) {
        const double d = distance(refs[0], refs[i]);
        if (d > extent) {
            extent = d;
            far = i;
        }
    }
    if (!(extent > 0)) {
        return false;
    }
    const vector3<double> axis{(refs[far].x - refs[0].x) / extent,
                               (refs[far].y - refs[0].y) / extent,
                               (refs[far].z - refs[0].z) / extent};
    double offLine = 0;
    for (const vector3<double>& r : refs) {
        const vector3<double> v{r.x - refs[0].x, r.y - refs[0].y, r.z - refs[0].z};
        const double along = v.x * axis.x + v.y * axis.y + v.z * axis.z;
        const vector3<double> off{v.x - along * axis.x, v.y - along * axis.y, v.z - along * axis.z};
        offLine = std::max(offLine, std::sqrt(off.x * off.x + off.y * off.y + off.z * off.z));
    }
    return offLine > kCollinearReferences * extent;
}

ReferenceFit updateTransform(const std::shared_ptr<Chunk>& chunk, std::string* refusal) {
    if (refusal) {
        refusal->clear();
    }
    if (!chunk) {
        return ReferenceFit::None;
    }
    CameraBlock block;
    loadFromChunk(block, chunk, chunk->cameraKeys());
    const ChunkTransform before = chunk->frameBase()->transform();
    const std::size_t referenceCount = usableReferences(block).size();
    const ReferenceCensus census = takeCensus(*chunk, block);
    std::string why;
    if (!hasWellPosedReferences(block)) {
        if (referenceCount != 0) {
            why = referenceCount < 3
                      ? referenceFitRefusalText(SimilarityRefusal::TooFewPoints)
                      : "the reference locations lie on one line or coincide, which leaves the "
                        "rotation open";
        } else if (census.total() != 0) {
            why = noUsableReference(census);
        }
        dropLocationReferences(block);
    }
    const SimilarityRefusal fit = alignToReference(block);
    if (why.empty() && referenceCount != 0 && fit != SimilarityRefusal::None) {
        why = referenceFitRefusalText(fit);
    }
    if (!soundTransform(block)) {
        why = "the fitted transform is singular or not finite";
        block.hasTranslation = false;
        block.hasRotation = false;
        block.hasScale = false;
    }
    const bool takesAway =
        (before.hasTranslation && !block.hasTranslation) || (before.hasScale && !block.hasScale);
    // Without any camera or marker reference location, scale bars that give a scale are the
    // references the chunk was given: nothing was refused, and the log says what they set: the
    // scale alone, the translation cleared and the rotation as the chunk had it. Without them
    // the fit is only worth a word when it takes away a translation or scale the chunk had:
    // after adding or aligning photos without GPS nothing changes and nothing is said.
    if (why.empty() && census.total() == 0 && block.hasScale) {
        logOut() << "updateTransform: the scale bars set the scale; the chunk has no translation "
                    "and keeps the rotation it had (no camera or marker has a reference location)"
                 << std::endl;
    } else if (why.empty() && census.total() == 0 && takesAway) {
        why = "no camera or marker has a reference location";
    }
    // Before anything is aligned (photos just added) there is nothing to fit yet: the reason is
    // still handed back, but the log waits for the alignment, unless something is taken away.
    if (!why.empty() && (anythingPlaced(block) || takesAway)) {
        logOut() << "updateTransform: the camera and marker references fix no similarity: " << why
                 << (block.hasScale ? "; only scale bars are used"
                                    : "; the chunk is left without translation and scale")
                 << std::endl;
    }
    if (refusal) {
        *refusal = why;
    }

    for (const BlockAntenna& a : block.antennas) {
        const std::shared_ptr<Sensor> sensor = chunk->sensorByKey(a.sensorKey);
        if (!sensor) {
            continue;
        }
        Matrix4x4 m = Matrix4x4::identity();
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                m(r, c) = a.rotation[3 * r + c];
            }
            m(r, 3) = a.location[r];
        }
        Antenna antenna = sensor->antenna();
        antenna.setTransform(m);
        sensor->setAntenna(antenna);
    }

    ChunkTransform t = chunk->frameBase()->transform();
    t.hasTranslation = false;
    t.hasScale = false;
    if (block.hasTranslation) {
        t.translation_ = {block.translation[0], block.translation[1], block.translation[2]};
        t.hasTranslation = true;
    }
    if (block.hasRotation) {
        std::copy(block.rotation, block.rotation + 9, t.rotation_.m);
        t.hasRotation = true;
    }
    if (block.hasScale) {
        t.scale_ = block.scale;
        t.hasScale = true;
    }
    chunk->setTransform(t);
    if (block.hasTranslation && block.hasRotation && block.hasScale) {
        return ReferenceFit::Similarity;
    }
    return block.hasScale ? ReferenceFit::ScaleOnly : ReferenceFit::None;
}

}  // namespace orb
