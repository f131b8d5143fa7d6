/*
 * Draws a triangle mesh into caller-owned images by projecting the vertices once and
 * scan-converting faces against them. The public functions at the end are thin entries to two
 * paths: a banded one that can run on several threads for depth, normals and mask, and a serial
 * one for colour. Both check the model and the target, clear the target, build the seen vertices,
 * then pass each face through faceCorners and setupScan before touching a pixel. The paths keep
 * opposite tie rules: storeNearer lets an equal depth replace, while renderImage keeps the first
 * face. Code that reads vertices by face index relies on faceCorners having accepted that face.
 */
#include "mesh/kernels/model_render.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <vector>

#include "document/components/image_codecs.h"
#include "document/components/mesh_model.h"
#include "foundation/exceptions.h"
#include "foundation/parallel_for.h"
#include "image/core/image.h"
#include "mesh/kernels/bilinear_samplers.h"
#include "mesh/kernels/rasterizer.h"
#include "mesh/kernels/triangle_scan.h"

namespace orb {
namespace {

using internal::TriangleScan;

// A vertex as the camera sees it: pixel position with centres on integers, and camera z.
struct SeenVertex {
    // x and y are only usable where z passes the face's corner rule; z itself is kept unprojected
    // because it becomes the depth value.
    double x = 0, y = 0, z = 0;
};

// Which corners remove a face: those at or behind the camera plane, or only those behind it.
enum class Behind { atOrBehind, strictly };

// The camera's view of the vertices, each projected once (a face's corners are then the same
// values as projecting them per face).
std::vector<SeenVertex> seeVertices(const Mesh& mesh, const Matrix4x4& pose,
                                    const Calibration& calibration) {
    const Matrix3x3 R = rotationPart(pose);
    const double w = pose(3, 3);
    // Dividing by w makes the centre independent of a common factor on the whole matrix: a
    // translation of (2, 4, 6) with w = 2 is the centre (1, 2, 3).
    const vector3<double> c(pose(0, 3) / w, pose(1, 3) / w, pose(2, 3) / w);
    std::vector<SeenVertex> seen(mesh.vertices.size());
    internal::parallelForEach(seen.size(), [&](std::size_t i) {
        const vector3<double> p(mesh.vertices[i].position);
        // The pose maps camera to model, so the way back subtracts the centre first and then
        // applies R transposed, which is why the sums below run down the columns of R.
        const vector3<double> d = p - c;
        const vector3<double> q(R(0, 0) * d.x + R(1, 0) * d.y + R(2, 0) * d.z,
                                R(0, 1) * d.x + R(1, 1) * d.y + R(2, 1) * d.z,
                                R(0, 2) * d.x + R(1, 2) * d.y + R(2, 2) * d.z);
        const vector2<double> px = calibration.project(q);
        // The shift moves pixel centres from halves to integers: a point projected to 32.0 is
        // stored as 31.5, midway between columns 31 and 32. Each iteration writes only its own
        // element, so the loop needs no locking.
        seen[i] = {px.x - 0.5, px.y - 0.5, q.z};
    });
    return seen;
}

// The corners of face f, or false when the face is not drawn: a corner missing from the mesh or
// behind the camera, or every corner beyond one side of the target.
bool faceCorners(const Mesh& mesh, const std::vector<SeenVertex>& seen, std::size_t f, Behind rule,
                 double W, double H, SeenVertex out[3]) {
    for (int k = 0; k < 3; ++k) {
        const std::uint32_t i = mesh.faces[f].v[k];
        // The index is checked before the read, and later code such as cameraNormal indexes the
        // mesh without checking again. On a false return, out may be partly filled and must not be
        // used.
        if (i >= seen.size()) {
            return false;
        }
        out[k] = seen[i];
        // A corner at z = 0 rejects the face under atOrBehind but not under strictly; a corner at
        // z = -1 rejects it under both.
        if (rule == Behind::atOrBehind ? out[k].z <= 0 : out[k].z < 0) {
            return false;
        }
    }
    const double minX = std::min({out[0].x, out[1].x, out[2].x});
    const double maxX = std::max({out[0].x, out[1].x, out[2].x});
    const double minY = std::min({out[0].y, out[1].y, out[2].y});
    const double maxY = std::max({out[0].y, out[1].y, out[2].y});
    // This is a coarse test on the bounding box, with touching boxes kept. With W = 64, a face
    // starting at x = 63.5 passes although the last pixel centre is 63; the span scan then decides
    // which pixels it gets.
    return !(minX > W || minY > H || maxX < 0 || maxY < 0);
}

// Reorders the corners into the separate x and y arrays the scan takes. Callers skip the face on
// false, so planes and spans are requested only after a successful set-up.
bool setupScan(TriangleScan& scan, const SeenVertex c[3]) {
    const double x[3] = {c[0].x, c[1].x, c[2].x};
    const double y[3] = {c[0].y, c[1].y, c[2].y};
    return scan.setup(x, y);
}

// Calls body(f, scan, corners, rowLo, rowHi) for every drawn face, in face order, once per row band
// the face may reach. The bands run on the worker pool; each writes only its own rows.
template <class Body>
void drawInBands(const Mesh& mesh, const std::vector<SeenVertex>& seen, Behind rule, std::size_t W,
                 std::size_t H, int threads, Body&& body) {
    if (W == 0 || H == 0 || mesh.faces.empty()) {
        return;
    }
    // One thread gets a single band of all rows. Otherwise there are four bands per thread but
    // never more than rows: 4 threads and 48 rows give 16 bands, 4 threads and 10 rows give 10.
    const std::size_t bands =
        threads <= 1 ? 1 : std::min<std::size_t>(H, 4 * static_cast<std::size_t>(threads));
    internal::parallelFor(bands, 1, threads, [&](std::size_t band) {
        const internal::IndexRange rows = internal::staticPart(H, bands, band);
        const auto lo = static_cast<std::int64_t>(rows.begin);
        const auto hi = static_cast<std::int64_t>(rows.end);
        // The scan and the corners live inside the band's call because they are overwritten for
        // each face; sharing them between bands would be a data race.
        TriangleScan scan;
        SeenVertex c[3];
        // Each band walks the whole face list in the same order, so the outcome of a depth tie
        // does not depend on how rows were split.
        for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
            if (!faceCorners(mesh, seen, f, rule, double(W), double(H), c)) {
                continue;
            }
            // Faces wholly above or below the band cost no scan set-up here.
            const double minY = std::min({c[0].y, c[1].y, c[2].y});
            const double maxY = std::max({c[0].y, c[1].y, c[2].y});
            // The first row centre strictly below minY on screen is floor(minY) + 1. With minY =
            // 5.25 that is row 6, so a band of rows 3 to 5 skips the face. The set-up is last in
            // the condition so that it runs only for faces that may reach the band.
            if (maxY < double(lo) || std::floor(minY) + 1 >= double(hi) || !setupScan(scan, c)) {
                continue;
            }
            body(f, scan, c, lo, hi);
        }
    });
}

// Writes z into the depth pixel when it is empty (0) or z is not greater than what is there.
// Returns whether it did.
bool storeNearer(float* depth, double z) {
    // Narrowing comes before the comparison so that both sides are floats; two depths that round
    // to the same float count as a tie.
    const float value = static_cast<float>(z);
    // Ties pass this test, which lets the later face take the pixel: over a stored 5, both 4 and 5
    // are written and 6 is not.
    if (*depth == 0 || !(value > *depth)) {
        *depth = value;
        return true;
    }
    return false;
}

// The face's unit normal in camera coordinates (zero for a degenerate face).
vector3<float> cameraNormal(const Mesh& mesh, std::size_t f, const Matrix3x3& R) {
    // The face's indices must already have been accepted by faceCorners; they are not checked
    // here.
    const auto& p0 = mesh.vertices[mesh.faces[f].v[0]].position;
    const auto& p1 = mesh.vertices[mesh.faces[f].v[1]].position;
    const auto& p2 = mesh.vertices[mesh.faces[f].v[2]].position;
    const vector3<float> a = p1 - p0;
    const vector3<float> b = p2 - p0;
    // The cross product a x b takes its sign from the winding: a = (1, 0, 0) and b = (0, 1, 0)
    // give (0, 0, 1), and swapping the last two corners gives (0, 0, -1).
    vector3<float> n(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
    const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    // The negated form also catches a NaN length, which a plain less-than would let through to the
    // division.
    if (!(length >= 1e-20f)) {
        return {};
    }
    n = n / length;
    // A normal is a direction, so it takes only the transposed rotation, without the camera
    // centre.
    return vector3<float>(static_cast<float>(R(0, 0) * n.x + R(1, 0) * n.y + R(2, 0) * n.z),
                          static_cast<float>(R(0, 1) * n.x + R(1, 1) * n.y + R(2, 1) * n.z),
                          static_cast<float>(R(0, 2) * n.x + R(1, 2) * n.y + R(2, 2) * n.z));
}

// The returned reference points into holder, so the caller must keep holder alive as long as it
// uses the mesh. A model without a mesh is given an empty one, which sends callers down their
// no-faces path: the target is cleared and nothing is drawn.
const Mesh& requireModelMesh(const MeshModel* model, std::shared_ptr<Mesh>& holder) {
    if (model == nullptr) {
        throw null_model();
    }
    holder = model->mesh();
    if (!holder) {
        holder = std::make_shared<Mesh>();
    }
    return *holder;
}

template <class T>
void requirePixels(const typed_image<T>& image) {
    if (image.data == nullptr) {
        throw null_image();
    }
}

// Depth (and, with normals, the face normal) of the nearest face, on `threads` threads.
void renderDepth(const MeshModel* model, typed_image<float>& depth, typed_image<float>* normals,
                 const Matrix4x4& pose, const Calibration& calibration, int threads) {
    std::shared_ptr<Mesh> holder;
    const Mesh& mesh = requireModelMesh(model, holder);
    requirePixels(depth);
    if (normals) {
        requirePixels(*normals);
        // All checks come before the first clear, so a rejected pair of buffers keeps its
        // contents.
        if (depth.channels != 1 || normals->channels != 3 || depth.width != normals->width ||
            depth.height != normals->height) {
            throw std::runtime_error("Wrong buffer size");
        }
    }
    depth.clear();
    if (normals) {
        normals->clear();
    }
    if (mesh.faces.empty()) {
        return;
    }
    const std::vector<SeenVertex> seen = seeVertices(mesh, pose, calibration);
    const Matrix3x3 R = rotationPart(pose);
    // Channels are interleaved, so neighbouring pixels of a row are this many floats apart: with 3
    // channels, column 2 is at offset 6. The other channels keep the cleared 0.
    const auto depthStep = static_cast<std::size_t>(std::max(1, depth.channels));
    drawInBands(mesh, seen, Behind::atOrBehind, depth.width, depth.height, threads,
                [&](std::size_t f, const TriangleScan& scan, const SeenVertex* c, std::int64_t lo,
                    std::int64_t hi) {
                    const double z[3] = {c[0].z, c[1].z, c[2].z};
                    const TriangleScan::Plane plane = scan.plane(z);
                    // The normal is constant over a face, so it is computed once per face and band
                    // rather than per pixel.
                    const vector3<float> n = normals ? cameraNormal(mesh, f, R) : vector3<float>();
                    scan.forEachSpan(
                        static_cast<std::int64_t>(depth.width), lo, hi,
                        [&](std::int64_t r, std::int64_t k0, std::int64_t k1) {
                            float* row = depth.row(static_cast<std::size_t>(r));
                            for (std::int64_t k = k0; k < k1; ++k) {
                                const double value = plane.at(double(k), double(r));
                                // The order of the operands matters: storeNearer must run even
                                // without normals, and the normal is written only where the depth
                                // was, so both targets describe the same face.
                                if (storeNearer(row + k * depthStep, value) && normals) {
                                    float* px = &normals->at(std::size_t(k), std::size_t(r), 0);
                                    px[0] = n.x;
                                    px[1] = n.y;
                                    px[2] = n.z;
                                }
                            }
                        });
                });
}

// The colours of the image renders, chosen once per call.
struct ColourSource {
    bool textured = false;
    // Filled only together with textured = true, so a lookup by any texture face's page succeeds
    // then.
    std::map<std::int32_t, typed_image<unsigned char>> pages;  // decoded RGBA page by id
};

// Textured when the model has textures, one texture face per face naming existing texture
// coordinates, and every page those faces name decodes into pixels; vertex colours otherwise.
ColourSource chooseColours(const MeshModel& model, const Mesh& mesh) {
    ColourSource source;
    if (model.textureCount() == 0 || mesh.texFaces.size() != mesh.faces.size()) {
        return source;
    }
    // Pages are gathered in a local map and handed over only after every check passes; each early
    // return therefore gives the untextured default, with no half-filled state.
    std::map<std::int32_t, typed_image<unsigned char>> pages;
    for (const auto& tf : mesh.texFaces) {
        for (std::uint32_t t : tf.t) {
            if (t >= mesh.texVertices.size()) {
                return source;
            }
        }
        // A repeated page leaves the existing entry alone, so 1000 faces on 2 pages cause 2
        // decodes.
        pages.try_emplace(tf.page);
    }
    for (auto& [page, image] : pages) {
        // A negative page is caught before the cast, which would turn -1 into the largest 64-bit
        // id.
        const std::shared_ptr<Texture> texture =
            page < 0 ? nullptr : model.textureById(static_cast<std::uint64_t>(page));
        if (!texture) {
            return source;
        }
        image = decodeImageForDisplay(texture->imageData, ChannelLayout(3));
        if (image.empty()) {
            return source;
        }
    }
    source.pages = std::move(pages);
    source.textured = true;
    return source;
}

// Up to this many channels of a texture are sampled per pixel.
constexpr int kMaxSampledChannels = 32;
// 1 / 255 in single precision: vertex colour bytes to [0, 1].
constexpr float kByteScale = 0.003921569f;

// Runs face by face on the calling thread with its own depth buffer, since a colour target has
// nowhere to keep depth. Both pixel types share this code.
template <class T>
void renderImage(const MeshModel* model, typed_image<T>& image, const Matrix4x4& pose,
                 const Calibration& calibration) {
    std::shared_ptr<Mesh> holder;
    const Mesh& mesh = requireModelMesh(model, holder);
    requirePixels(image);
    const ColourSource colours = chooseColours(*model, mesh);
    const std::size_t W = image.width;
    const std::size_t H = image.height;
    // Keys are negated depths, so larger means nearer and the lowest float marks an empty pixel.
    // The buffer is allocated before the clear, so a failed allocation leaves the image as it was.
    std::vector<float> nearest(W * H, std::numeric_limits<float>::lowest());
    image.clear();
    if (mesh.faces.empty() || W == 0 || H == 0) {
        return;
    }
    const std::vector<SeenVertex> seen = seeVertices(mesh, pose, calibration);
    TriangleScan scan;
    SeenVertex c[3];
    // Remembers the last page across faces, so a run of faces on one page does a single map
    // lookup; pageId means nothing while page is null.
    const typed_image<unsigned char>* page = nullptr;
    std::int32_t pageId = 0;
    float values[kMaxSampledChannels];
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        if (!faceCorners(mesh, seen, f, Behind::strictly, double(W), double(H), c) ||
            !setupScan(scan, c)) {
            continue;
        }
        // Negating z turns nearer into greater: depth 4 gives -4, which beats -8 from depth 8.
        const double key[3] = {-c[0].z, -c[1].z, -c[2].z};
        const TriangleScan::Plane keyPlane = scan.plane(key);
        // Three attributes per corner: (u, 1 - v) of the texture, or red, green, blue.
        double attr[3][3] = {};
        int stored = 3;
        if (colours.textured) {
            const Mesh::TexFace& tf = mesh.texFaces[f];
            if (page == nullptr || tf.page != pageId) {
                pageId = tf.page;
                page = &colours.pages.at(pageId);
            }
            for (int k = 0; k < 3; ++k) {
                attr[0][k] = mesh.texVertices[tf.t[k]].u;
                attr[1][k] = 1 - mesh.texVertices[tf.t[k]].v;
            }
            // A page with more channels than the buffer holds gets 0, meaning the face hides what
            // is behind it but stores no colour.
            stored = page->channels <= kMaxSampledChannels ? page->channels : 0;
        } else {
            for (int k = 0; k < 3; ++k) {
                const auto& colour = mesh.vertices[mesh.faces[f].v[k]].color;
                for (int i = 0; i < 3; ++i) {
                    attr[i][k] = colour[i] * kByteScale;
                }
            }
        }
        const TriangleScan::Plane planes[3] = {scan.plane(attr[0]), scan.plane(attr[1]),
                                               scan.plane(attr[2])};
        scan.forEachSpan(static_cast<std::int64_t>(W), 0, static_cast<std::int64_t>(H),
                         [&](std::int64_t r, std::int64_t k0, std::int64_t k1) {
                             float* keys = nearest.data() + std::size_t(r) * W;
                             for (std::int64_t k = k0; k < k1; ++k) {
                                 const double x = double(k), y = double(r);
                                 const float fragment = static_cast<float>(keyPlane.at(x, y));
                                 // An equal key is skipped, so the earlier face stays, the reverse
                                 // of storeNearer.
                                 if (keys[k] >= fragment) {
                                     continue;
                                 }
                                 // The key is taken before the stored == 0 exit below, so a face
                                 // without colour still occludes.
                                 keys[k] = fragment;
                                 if (colours.textured) {
                                     if (stored == 0) {
                                         continue;
                                     }
                                     sampleImageBilinear8u(*page, values, stored,
                                                           planes[0].at(x, y), planes[1].at(x, y));
                                 } else {
                                     for (int i = 0; i < 3; ++i) {
                                         values[i] = static_cast<float>(planes[i].at(x, y));
                                     }
                                 }
                                 storePixel(image, std::size_t(k), std::size_t(r), values, stored);
                             }
                         });
    }
}

}  // namespace

void renderModelDepth(const MeshModel* model, typed_image<float>& depth, const Matrix4x4& pose,
                      const Calibration& calibration) {
    renderDepth(model, depth, nullptr, pose, calibration, internal::loopThreads());
}

void renderModelDepthSingleThreaded(const MeshModel* model, typed_image<float>& depth,
                                    const Matrix4x4& pose, const Calibration& calibration) {
    // A thread count of 1 makes drawInBands use one band covering all rows.
    renderDepth(model, depth, nullptr, pose, calibration, 1);
}

void renderModelNormalMap(const MeshModel* model, typed_image<float>& depth,
                          typed_image<float>& normals, const Matrix4x4& pose,
                          const Calibration& calibration) {
    renderDepth(model, depth, &normals, pose, calibration, internal::loopThreads());
}

void renderModelMask(const MeshModel* model, typed_image<unsigned char>& mask,
                     const Matrix4x4& pose, const Calibration& calibration) {
    std::shared_ptr<Mesh> holder;
    const Mesh& mesh = requireModelMesh(model, holder);
    requirePixels(mask);
    mask.clear();
    if (mesh.faces.empty()) {
        return;
    }
    const std::vector<SeenVertex> seen = seeVertices(mesh, pose, calibration);
    const auto step = static_cast<std::size_t>(std::max(1, mask.channels));
    drawInBands(mesh, seen, Behind::strictly, mask.width, mask.height, internal::loopThreads(),
                [&](std::size_t, const TriangleScan& scan, const SeenVertex*, std::int64_t lo,
                    std::int64_t hi) {
                    scan.forEachSpan(static_cast<std::int64_t>(mask.width), lo, hi,
                                     [&](std::int64_t r, std::int64_t k0, std::int64_t k1) {
                                         unsigned char* row = mask.row(std::size_t(r));
                                         for (std::int64_t k = k0; k < k1; ++k) {
                                             // No depth is compared: overlapping faces write the
                                             // same 255, so their order cannot change the mask.
                                             row[k * step] = 255;
                                         }
                                     });
                });
}

void renderModelImageFloat(const MeshModel* model, typed_image<float>& image, const Matrix4x4& pose,
                           const Calibration& calibration) {
    renderImage(model, image, pose, calibration);
}

void renderModelImageByte(const MeshModel* model, typed_image<unsigned char>& image,
                          const Matrix4x4& pose, const Calibration& calibration) {
    renderImage(model, image, pose, calibration);
}

}  // namespace orb
