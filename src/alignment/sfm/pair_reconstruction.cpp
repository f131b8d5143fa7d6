/*
 * Recovers the relative pose, focal lengths and optional radial distortion of two photos, plus a
 * 3D point for each accepted match. alignImagePair drives the run: it joins two projection lists
 * by track, marks epipolar inliers, triangulates them, then alternates between adding matches,
 * dropping far ones and refining the model. The steps share a PairReconstruction whose parallel
 * arrays are indexed by match, with valid[i] telling whether pairPoints[i] counts. Internally the
 * first camera sits at the origin and the second at (1, 0, 0); the real baseline is applied when
 * results are stored.
 */
#include "alignment/sfm/pair_reconstruction.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <numbers>

#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "document/photos/meta_data.h"
#include "foundation/log.h"
#include "foundation/parallel_for.h"
#include "numeric/epipolar.h"
#include "numeric/fundamental_ransac.h"
#include "numeric/fundamental_refine.h"
#include "numeric/levenberg_marquardt.h"
#include "numeric/projection_matrix.h"
#include "numeric/rotation.h"
#include "numeric/triangulation.h"

namespace orb {

namespace {

constexpr double kInlierConfidence = 0.99;
constexpr int kInlierPasses = 5;
constexpr int kFundamentalIterations = 20;
constexpr double kFundamentalTolerance = 1e-6;
constexpr int kStagePasses = 5;
constexpr int kUndistortIterations = 5;
constexpr double kAdjustTolerance = 1e-6;
constexpr int kAdjustIterations = 100;
// Values per residual block (x1, y1, x2, y2), per stored point and per point step.
constexpr int kResidualSize = 4;
constexpr int kPointSize = 4;
// A homogeneous point has four numbers but three degrees of freedom, as its scale is free.
constexpr int kPointDof = 3;
// Most adjusted parameters: three angles, df, dcy, k1, k2.
constexpr int kMaxParameters = 7;
// Below this many matches a loop runs on the calling thread: waking a team costs more than the few
// microseconds of work (and far more on a busy machine).
constexpr std::int64_t kParallelMatches = 512;

// Threads for a loop over n matches.
int threadsForMatches(std::uint64_t n) {
    return static_cast<std::int64_t>(n) >= kParallelMatches ? internal::loopThreads() : 1;
}

// Runs body(i) for every match i in [0, n) on the pool, in chunks of `chunk` (evenly dealt when 0).
template <class Body>
void forEachMatch(std::uint64_t n, std::size_t chunk, Body&& body) {
    // The body may run on several threads at once, so it must write to slots of its own match or
    // to atomics.
    const int threads = threadsForMatches(n);
    internal::parallelFor(n, chunk != 0 ? chunk : internal::evenChunk(n, threads), threads, body);
}

// The FinePix REAL 3D lens models: focal length and lens offsets as functions of the zoom position
// (Exif/FocalLength, mm, between 6.3 and 18.9).
constexpr double kStereoZoomWide = 6.3;
// 18.9 - 6.3 as computed in doubles: the double just below 12.6.
constexpr double kStereoZoomSpan = 12.599999999999998;
constexpr double kStereoZoomScale = 4.5;
constexpr double kStereoZoomOffset = 2.0;
constexpr double kW1FocalSlope = 1.59;
constexpr double kW1FocalOffset = 2.9;
constexpr double kW1LensOffset = 0.077;
constexpr double kW1CxSlope = 12.01;
constexpr double kW1CxOffset = 58.747;
constexpr double kW3FocalSlope = 1.3559;
constexpr double kW3FocalOffset = 1.25067;
constexpr double kW3LensOffset = 0.075;
constexpr int kResolutionUnitInch = 2;
constexpr int kResolutionUnitCentimetre = 3;

// d rotationZ(t) / dt (numeric/rotation.h).
Matrix3x3 rotationZDerivative(double t) {
    // Just the entries that depend on t are set. The others, constants in the rotation itself,
    // count on a new matrix being zero.
    Matrix3x3 r;
    const double c = std::cos(t), s = std::sin(t);
    r(0, 0) = -s;
    r(0, 1) = -c;
    r(1, 0) = c;
    r(1, 1) = -s;
    return r;
}

// d rotationY(t) / dt.
Matrix3x3 rotationYDerivative(double t) {
    Matrix3x3 r;
    const double c = std::cos(t), s = std::sin(t);
    r(0, 0) = -s;
    r(0, 2) = c;
    r(2, 0) = -c;
    r(2, 2) = -s;
    return r;
}

// A^T B.
Matrix3x3 transposedTimes(const Matrix3x3& A, const Matrix3x3& B) {
    Matrix3x3 r;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            for (int k = 0; k < 3; ++k) {
                s += A(k, i) * B(k, j);
            }
            r(i, j) = s;
        }
    }
    return r;
}

void apply(const Matrix3x3& R, const double* q, double* v) {
    for (int i = 0; i < 3; ++i) {
        v[i] = R(i, 0) * q[0] + R(i, 1) * q[1] + R(i, 2) * q[2];
    }
}

// The point as photo k sees it before its rotation: (x, y, z), or (x - w, y, z) for photo 2.
void photoPoint(const double* X, int photo, double* q) {
    // Subtracting w instead of 1 keeps the point homogeneous: the second camera stands at (1, 0,
    // 0), and no division by w is needed. With w = 0, a point at infinity, both photos see the
    // same direction.
    q[0] = photo == 0 ? X[0] : X[0] - X[3];
    q[1] = X[1];
    q[2] = X[2];
}

// One focal length serves both axes and there is no skew. principalPoint holds cx and cy of photo
// 1, then cx and cy of photo 2, hence the index 2 * photo.
Matrix3x3 pairModelIntrinsics(const PairModel& model, int photo) {
    Matrix3x3 K;
    K(0, 0) = model.focal[photo];
    K(0, 2) = model.principalPoint[2 * photo];
    K(1, 1) = model.focal[photo];
    K(1, 2) = model.principalPoint[2 * photo + 1];
    K(2, 2) = 1;
    return K;
}

// Undistorted camera matrices of both photos: K1 [R1 | 0] and K2 [R2 | -R2 (1, 0, 0)].
void pairCameraMatrices(const PairModel& model, double* P1, double* P2) {
    Matrix3x3 R1, R2;
    pairRotations(model.angles, R1, R2);
    composeProjection(P1, pairModelIntrinsics(model, 0), R1, vector3<double>(0, 0, 0));
    composeProjection(P2, pairModelIntrinsics(model, 1), R2, vector3<double>(1, 0, 0));
}

// The pixel with the model's radial distortion removed by fixed-point iteration.
vector2<double> undistortPixel(const PairModel& model, int photo, const vector2<double>& pixel) {
    const double f = model.focal[photo];
    const double cx = model.principalPoint[2 * photo];
    const double cy = model.principalPoint[2 * photo + 1];
    const double a0 = (pixel.x - cx) / f, b0 = (pixel.y - cy) / f;
    double a = a0, b = b0;
    // Each round divides the measured position by the distortion factor at the latest estimate.
    // With k1 = 0.1, k2 = 0 and a start at (1, 0), a goes 1, 0.909, 0.924, 0.921 and settles near
    // 0.922. With both terms 0 the pixel comes back unchanged up to rounding.
    for (int i = 0; i < kUndistortIterations; ++i) {
        const double rho = a * a + b * b;
        const double d = 1 + model.k1 * rho + model.k2 * rho * rho;
        a = a0 / d;
        b = b0 / d;
    }
    return {a * f + cx, b * f + cy};
}

// Pixel of a homogeneous point through a 3 x 4 camera matrix.
vector2<double> projectThrough(const double* P, const double* X) {
    double q[3];
    for (int i = 0; i < 3; ++i) {
        q[i] = P[4 * i] * X[0] + P[4 * i + 1] * X[1] + P[4 * i + 2] * X[2] + P[4 * i + 3] * X[3];
    }
    return {q[0] / q[2], q[1] / q[2]};
}

double squaredPixelDistance(const vector2<double>& a, const vector2<double>& b) {
    const double dx = a.x - b.x, dy = a.y - b.y;
    return dx * dx + dy * dy;
}

// The coordinate a point step leaves alone: the one of largest magnitude (the first of equals).
int heldCoordinate(const double* X) {
    // A step along the point's own direction changes its scale but not its pixels, so a solver
    // given four free coordinates would have one direction without effect. Holding the largest
    // coordinate removes it, and that coordinate is zero only if the whole point is. For (0.1,
    // 0.2, -0.9, 0.3) index 2 is held.
    int held = 0;
    for (int i = 1; i < kPointSize; ++i) {
        if (std::abs(X[i]) > std::abs(X[held])) {
            held = i;
        }
    }
    return held;
}

int distortionTermCount(const PairModel& model) {
    // The clamp keeps the parameter count within 3 + 2 + 2 = 7, the size of the fixed buffers; a
    // count of 5 is read as 2 and a negative one as 0.
    return std::clamp(model.distortionTerms, 0, 2);
}

// The adjusted parameters of the model as it stands: its free angles, df = dcy = 0, k1, k2.
int currentParameters(const PairModel& model, double* parameters) {
    // The order must be that of applyPairParameters and pairProjectionJacobian. One free angle and
    // one distortion term give four values: the angle, 0, 0, k1. The zeros are offsets from the
    // stored model, while angles and distortion terms are absolute values.
    int n = 0;
    for (int j = 0; j < 3; ++j) {
        if (model.freeAngle[j] != 0) {
            parameters[n++] = model.angles[j];
        }
    }
    parameters[n++] = 0;
    parameters[n++] = 0;
    const int terms = distortionTermCount(model);
    if (terms >= 1) {
        parameters[n++] = model.k1;
    }
    if (terms >= 2) {
        parameters[n++] = model.k2;
    }
    return n;
}

// The solver's view of the pair problem: the model the adjusted parameters apply to.
struct AdjustContext {
    // Fixed for a whole solve: trial parameters are applied to this copy afresh, so df and dcy do
    // not pile up from step to step.
    PairModel model;
};

// Writes the projected pixels x1, y1, x2, y2 of each match, not differences; the measured pixels
// are handed to the solver separately as observations.
int pairResiduals(const SparseLMProblem& problem, const double* shared, const double* blocks,
                  double* out) {
    const auto* context = static_cast<const AdjustContext*>(problem.context);
    const PairModel model = applyPairParameters(context->model, shared);
    forEachMatch(problem.blockCount, 0, [&](std::size_t i) {
        pairProjectionJacobian(model, blocks + kPointSize * i, out + kResidualSize * i, nullptr);
    });
    return 0;
}

int pairJacobian(const SparseLMProblem& problem, const double* shared, const double* blocks,
                 double* out) {
    const auto* context = static_cast<const AdjustContext*>(problem.context);
    const PairModel model = applyPairParameters(context->model, shared);
    const auto na = static_cast<std::size_t>(problem.sharedCount);
    // A match takes na shared columns and 3 point columns of 4 values each: with na = 3 that is 24
    // numbers.
    const std::size_t perBlock = (na + kPointDof) * kResidualSize;
    forEachMatch(problem.blockCount, 10, [&](std::size_t i) {
        const double* X = blocks + kPointSize * i;
        double pixels[kResidualSize];
        double J[(kMaxParameters + kPointSize) * kResidualSize];
        pairProjectionJacobian(model, X, pixels, J);
        double* row = out + perBlock * static_cast<std::size_t>(i);
        std::copy(J, J + na * kResidualSize, row);
        row += na * kResidualSize;
        // The column of the held coordinate is left out, which turns four point columns into
        // three. pairUpdate must pick the same coordinate, or its steps would go to the wrong
        // entries; both derive it from the current point.
        const int held = heldCoordinate(X);
        for (int c = 0; c < kPointSize; ++c) {
            if (c == held) {
                continue;
            }
            const double* from = J + (na + c) * kResidualSize;
            std::copy(from, from + kResidualSize, row);
            row += kResidualSize;
        }
    });
    return 0;
}

void pairUpdate(const SparseLMProblem& problem, double* newShared, double* newBlocks,
                const double* shared, const double* blocks, const double* sharedStep,
                const double* blockSteps) {
    for (std::uint64_t j = 0; j < problem.sharedCount; ++j) {
        newShared[j] = shared[j] + sharedStep[j];
    }
    forEachMatch(problem.blockCount, 0, [&](std::size_t i) {
        const double* X = blocks + kPointSize * i;
        const double* step = blockSteps + kPointDof * i;
        double* Y = newBlocks + kPointSize * i;
        // Chosen from the old point, as in pairJacobian. With index 2 held, the three steps go to
        // coordinates 0, 1 and 3.
        const int held = heldCoordinate(X);
        int k = 0;
        for (int c = 0; c < kPointSize; ++c) {
            Y[c] = c == held ? X[c] : X[c] + step[k++];
        }
    });
}

std::uint64_t countValid(const PairReconstruction& state) {
    return static_cast<std::uint64_t>(std::count_if(state.valid.begin(), state.valid.end(),
                                                    [](unsigned char v) { return v != 0; }));
}

// A track-ordered copy of the projections (the cloud keeps them ordered; a damaged list is sorted
// rather than half matched).
PointCloudElements<PointCloud::Projection> orderedProjections(const PointCloud::Projections& p) {
    // The copy leaves the cloud's own list untouched. The stable sort keeps repeated tracks in
    // their listed order, so the first one listed is the one collectPairMatches takes.
    PointCloudElements<PointCloud::Projection> list = p.elements;
    if (!PointCloud::Projections::isSortedByTrack(p)) {
        std::stable_sort(list.begin(), list.end(),
                         [](const PointCloud::Projection& a, const PointCloud::Projection& b) {
                             return a.track_id < b.track_id;
                         });
    }
    return list;
}

}  // namespace

// Builds R1 = Rz(angles[2]) and R2 = Rz(angles[2])^T Ry(angles[1]). angles[0] enters neither, so
// its derivatives are zero, and freeing it would give the solver a column with no effect. The
// derivative arrays are optional and hold one matrix per angle. For angles (0, t, 0), R1 is the
// identity and R2 is Ry(t).
void pairRotations(const std::array<double, 3>& angles, Matrix3x3& R1, Matrix3x3& R2,
                   std::array<Matrix3x3, 3>* dR1, std::array<Matrix3x3, 3>* dR2) {
    const Matrix3x3 Rz = rotationZ(angles[2]);
    const Matrix3x3 Ry = rotationY(angles[1]);
    R1 = Rz;
    R2 = transposedTimes(Rz, Ry);
    if (dR1 != nullptr) {
        (*dR1)[0] = Matrix3x3();
        (*dR1)[1] = Matrix3x3();
        (*dR1)[2] = rotationZDerivative(angles[2]);
    }
    if (dR2 != nullptr) {
        (*dR2)[0] = Matrix3x3();
        (*dR2)[1] = transposedTimes(Rz, rotationYDerivative(angles[1]));
        (*dR2)[2] = transposedTimes(rotationZDerivative(angles[2]), Ry);
    }
}

// Maps a homogeneous point to a distorted pixel: shift to the photo, rotation, division by depth,
// radial factor, focal length and principal point. pairProjectionJacobian repeats these formulas,
// so a change belongs in both. The sign of the depth is not looked at: a point behind the camera
// gets a pixel too.
vector2<double> projectPairPoint(const PairModel& model, const double* point, int photo) {
    Matrix3x3 R1, R2;
    pairRotations(model.angles, R1, R2);
    double q[3], v[3];
    photoPoint(point, photo, q);
    apply(photo == 0 ? R1 : R2, q, v);
    const double a = v[0] / v[2], b = v[1] / v[2];
    const double rho = a * a + b * b;
    const double d = 1 + model.k1 * rho + model.k2 * rho * rho;
    const double f = model.focal[photo];
    return {f * a * d + model.principalPoint[2 * photo],
            f * b * d + model.principalPoint[2 * photo + 1]};
}

int pairParameterCount(const PairModel& model) {
    // df and dcy are always adjusted, which is the 2. One free angle and two distortion terms give
    // 5.
    int n = 2 + distortionTermCount(model);
    for (int j = 0; j < 3; ++j) {
        n += model.freeAngle[j] != 0 ? 1 : 0;
    }
    return n;
}

PairModel applyPairParameters(const PairModel& model, const double* parameters) {
    PairModel out = model;
    int n = 0;
    for (int j = 0; j < 3; ++j) {
        if (model.freeAngle[j] != 0) {
            out.angles[j] = parameters[n++];
        }
    }
    const double df = parameters[n++];
    const double dcy = parameters[n++];
    // The offsets act in opposite directions on the two photos, so the sum of the focal lengths
    // and the sum of the cy values are kept: 1000 and 1000 with df = 5 become 1005 and 995.
    out.focal[0] = model.focal[0] + df;
    out.focal[1] = model.focal[1] - df;
    out.principalPoint[1] = model.principalPoint[1] + dcy;
    out.principalPoint[3] = model.principalPoint[3] - dcy;
    const int terms = distortionTermCount(model);
    if (terms >= 1) {
        out.k1 = parameters[n++];
    }
    if (terms >= 2) {
        out.k2 = parameters[n++];
    }
    return out;
}

// Projects a point into both photos and, when jacobian is not null, fills the derivatives as
// columns of four: entries 0 and 1 for photo 1, entries 2 and 3 for photo 2. First come
// pairParameterCount columns in parameter order, then x, y, z and w. The loop runs once per photo
// and writes that photo's half of each column.
void pairProjectionJacobian(const PairModel& model, const double* point, double* pixels,
                            double* jacobian) {
    Matrix3x3 R[2];
    std::array<Matrix3x3, 3> dR[2];
    pairRotations(model.angles, R[0], R[1], jacobian != nullptr ? &dR[0] : nullptr,
                  jacobian != nullptr ? &dR[1] : nullptr);
    const int na = pairParameterCount(model);
    const int terms = distortionTermCount(model);
    for (int photo = 0; photo < 2; ++photo) {
        double q[3], v[3];
        photoPoint(point, photo, q);
        apply(R[photo], q, v);
        const double a = v[0] / v[2], b = v[1] / v[2];
        const double rho = a * a + b * b;
        const double d = 1 + model.k1 * rho + model.k2 * rho * rho;
        const double f = model.focal[photo];
        pixels[2 * photo] = f * a * d + model.principalPoint[2 * photo];
        pixels[2 * photo + 1] = f * b * d + model.principalPoint[2 * photo + 1];
        if (jacobian == nullptr) {
            continue;
        }
        // Pixel by (a, b), then by the camera-frame vector v through a = v0 / v2, b = v1 / v2.
        const double g = 2 * (model.k1 + 2 * model.k2 * rho);
        // The product rule: the radial factor d changes by a * g with a and by b * g with b. The
        // cross terms are equal, which is why va reuses ub.
        const double ua = f * (d + a * a * g), ub = f * a * b * g;
        const double va = ub, vb = f * (d + b * b * g);
        // The quotient rule: a = v0 / v2 changes by (dv0 - a dv2) / v2. A parameter that acts
        // through v needs just its dv.
        auto byVector = [&](const double* dv, double* row) {
            const double da = (dv[0] - a * dv[2]) / v[2];
            const double db = (dv[1] - b * dv[2]) / v[2];
            row[2 * photo] = ua * da + ub * db;
            row[2 * photo + 1] = va * da + vb * db;
        };
        int r = 0;
        for (int j = 0; j < 3; ++j) {
            if (model.freeAngle[j] == 0) {
                continue;
            }
            double dv[3];
            apply(dR[photo][j], q, dv);
            byVector(dv, jacobian + kResidualSize * r++);
        }
        // Mirrors applyPairParameters, which adds df and dcy for photo 1 and subtracts them for
        // photo 2.
        const double sign = photo == 0 ? 1 : -1;
        double* row = jacobian + kResidualSize * r++;  // df
        row[2 * photo] = sign * a * d;
        row[2 * photo + 1] = sign * b * d;
        row = jacobian + kResidualSize * r++;  // dcy
        row[2 * photo] = 0;
        row[2 * photo + 1] = sign;
        if (terms >= 1) {
            row = jacobian + kResidualSize * r++;
            // The factor d is linear in k1 and k2, so this column is f a and f b times rho, and
            // the next one times rho squared.
            row[2 * photo] = f * a * rho;
            row[2 * photo + 1] = f * b * rho;
        }
        if (terms >= 2) {
            row = jacobian + kResidualSize * r++;
            row[2 * photo] = f * a * rho * rho;
            row[2 * photo + 1] = f * b * rho * rho;
        }
        for (int c = 0; c < 3; ++c) {
            const double dv[3] = {R[photo](0, c), R[photo](1, c), R[photo](2, c)};
            byVector(dv, jacobian + kResidualSize * (na + c));
        }
        // w moves photo 2's view of the point along -x; photo 1 does not see it.
        double dw[3] = {0, 0, 0};
        if (photo == 1) {
            for (int i = 0; i < 3; ++i) {
                dw[i] = -R[photo](i, 0);
            }
        }
        // Photo 1 gets zeros written here instead of being skipped, since pairJacobian does not
        // clear its buffer beforehand.
        byVector(dw, jacobian + kResidualSize * (na + 3));
    }
}

// Joins the plane 0 projections of two cameras by track id into parallel match arrays. It returns
// false before touching state when an input is missing, a camera is not in the cloud's frame, or
// there are no tracks or projections. Lists with no common track still return true, with a match
// count of 0.
bool collectPairMatches(PairReconstruction& state,
                        const std::vector<std::shared_ptr<CameraBase>>& cameras,
                        const std::shared_ptr<PointCloud>& cloud) {
    if (cameras.size() != 2 || !cameras[0] || !cameras[1] || !cloud) {
        return false;
    }
    const std::shared_ptr<Frame> frame = cloud->frame();
    if (!frame) {
        return false;
    }
    for (const auto& camera : cameras) {
        if (!frame->cameraByKey(camera->key)) {
            return false;
        }
    }
    const std::uint64_t trackCount = cloud->trackCount();
    if (trackCount == 0) {
        return false;
    }
    const auto projections1 = cloud->projections(cameras[0]->key, 0);
    const auto projections2 = cloud->projections(cameras[1]->key, 0);
    if (!projections1 || !projections2) {
        return false;
    }
    const PointCloudElements<PointCloud::Projection> list1 = orderedProjections(*projections1);
    const PointCloudElements<PointCloud::Projection> list2 = orderedProjections(*projections2);

    state.points1.clear();
    state.points2.clear();
    state.trackIds.clear();
    state.matchCount = 0;
    std::size_t i = 0, j = 0;
    while (i < list1.size() && j < list2.size()) {
        const std::uint32_t t1 = list1[i].track_id, t2 = list2[j].track_id;
        if (t1 >= trackCount || t2 >= trackCount) {
            break;  // ordered lists: nothing below the track count follows
        }
        // The list with the lower id moves on: 1, 4, 6 against 2, 4, 6 meet at 4 and 6.
        if (t1 < t2) {
            ++i;
        } else if (t2 < t1) {
            ++j;
        } else {
            state.points1.emplace_back(list1[i].coord[0], list1[i].coord[1]);
            state.points2.emplace_back(list2[j].coord[0], list2[j].coord[1]);
            state.trackIds.push_back(t1);
            ++state.matchCount;
            // A track repeated in one list still makes one match.
            while (i < list1.size() && list1[i].track_id == t1) {
                ++i;
            }
            while (j < list2.size() && list2[j].track_id == t1) {
                ++j;
            }
        }
    }
    // Matches start out invalid; selectPairInliers or addPairPoints marks them later.
    state.pairPoints.assign(state.matchCount, vector4<double>());
    state.valid.assign(state.matchCount, 0);
    return true;
}

// Derives a starting calibration for two known stereo camera models from the focal length,
// resolution and convergence angle in the metadata. For other models it returns false and leaves
// out untouched. A missing numeric tag is read as 0.
bool pairStereoCalibration(const std::string& model, const MetaData& meta, int layer,
                           std::uint64_t width, std::uint64_t height, Calibration& out) {
    const bool w1 = model == kFinePixReal3DW1;
    if (!w1 && model != kFinePixReal3DW3) {
        return false;
    }
    auto single = [&meta](const char* key) {
        return static_cast<float>(stringToDouble(meta.value(key, "0")));
    };
    const float FL = single("Exif/FocalLength");
    float XR = single("Exif/FocalPlaneXResolution");
    float YR = single("Exif/FocalPlaneYResolution");
    const int unit = stringToInt(meta.value("Exif/FocalPlaneResolutionUnit", "0"));
    // Brings the resolution to pixels per millimetre, the unit of the focal length: 1000 per
    // centimetre become 100. Other unit codes leave the values as they are.
    if (unit == kResolutionUnitInch) {
        XR /= 25.4f;
        YR /= 25.4f;
    } else if (unit == kResolutionUnitCentimetre) {
        XR /= 10.0f;
        YR /= 10.0f;
    }
    const double convergence =
        stringToDouble(meta.value("MPF/ConvergenceAngle", "0")) * std::numbers::pi / 180;
    const double resolution = (XR + YR) * 0.5;
    // Maps the zoom range linearly: 6.3 mm gives 2, 12.6 mm gives about 4.25 and 18.9 mm about
    // 6.5.
    const double zoom =
        (FL - kStereoZoomWide) * kStereoZoomScale / kStereoZoomSpan + kStereoZoomOffset;

    Calibration c;
    c.type = Calibration::frame;
    c.width = width;
    c.height = height;
    c.radiusLimit = kNoRadiusLimit;
    if (w1) {
        c.f = (kW1FocalSlope * FL - kW1FocalOffset) * resolution;
        const double a = std::atan(kW1LensOffset / zoom);
        c.cx = FL * kW1CxSlope - kW1CxOffset;
        if (layer != 0) {
            c.cx += (a - convergence) * c.f;
        }
    } else {
        c.f = (kW3FocalSlope * FL - kW3FocalOffset) * resolution;
        const double a = std::atan(kW3LensOffset / zoom);
        const double m = std::tan(a - convergence) * c.f;
        // The shift is split evenly between the layers: m = 10 gives -5 for layer 0 and 5 for the
        // other.
        c.cx = layer != 0 ? 0.5 * m : -0.5 * m;
    }
    out = c;
    return true;
}

// Picks the starting calibration by precedence: the user's, then one derived from stereo metadata,
// then the sensor's initial one. out is reset first, so a false return leaves a default
// calibration.
bool pairInitialCalibration(const std::shared_ptr<Camera>& camera, Calibration& out) {
    out = Calibration();
    if (!camera || !camera->base()) {
        return false;
    }
    const std::shared_ptr<CameraBase>& base = camera->base();
    const std::shared_ptr<Sensor> sensor = base->sensor();
    if (!sensor) {
        return false;
    }
    if (sensor->hasUserCalibration(0)) {
        out = sensor->userCalibration(0);
        return true;
    }
    if (const std::shared_ptr<Photo> photo = camera->photo(0)) {
        if (const std::shared_ptr<MetaData> meta = photo->meta()) {
            if (pairStereoCalibration(meta->value("Exif/Model", ""), *meta, photo->layer,
                                      base->width(0), base->height(0), out)) {
                return true;
            }
        }
    }
    out = sensor->initialCalibration(0);
    return true;
}

// Marks the matches that fit one fundamental matrix. RANSAC gives the first matrix and inlier set;
// then up to five rounds refine the matrix with the marks and count the inliers again under the
// threshold. The result is the number of marked matches, 0 when RANSAC finds no inliers.
std::uint64_t selectPairInliers(PairReconstruction& state, double threshold) {
    const std::size_t n = state.matchCount;
    state.valid.assign(n, 0);
    std::vector<double> p1(2 * n), p2(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        p1[2 * i] = state.points1[i].x;
        p1[2 * i + 1] = state.points1[i].y;
        p2[2 * i] = state.points2[i].x;
        p2[2 * i + 1] = state.points2[i].y;
    }
    double F[9] = {};
    if (ransacFundamental(F, p1.data(), p2.data(), n, state.valid.data(), threshold,
                          kInlierConfidence) == 0) {
        std::fill(state.valid.begin(), state.valid.end(), 0);
        return 0;
    }
    for (int pass = 0; pass < kInlierPasses; ++pass) {
        (void)refineFundamental(F, p1.data(), p2.data(), n, state.valid.data(),
                                kFundamentalIterations, kFundamentalTolerance);
        if (countEpipolarInliers(F, p1.data(), p2.data(), n, state.valid.data(), threshold) == 0) {
            break;
        }
    }
    return countValid(state);
}

// Fills pairPoints for valid matches only, with the second camera one unit from the first. Entries
// of invalid matches are left alone, so valid has to be checked before a point is read.
void triangulatePairPoints(PairReconstruction& state, const PairModel& model) {
    double P1[12], P2[12];
    pairCameraMatrices(model, P1, P2);
    for (std::size_t i = 0; i < state.matchCount; ++i) {
        if (state.valid[i] == 0) {
            continue;
        }
        const double x1[2] = {state.points1[i].x, state.points1[i].y};
        const double x2[2] = {state.points2[i].x, state.points2[i].y};
        double X[4];
        (void)triangulateTwoViews(X, P1, P2, x1, x2);  // always true
        state.pairPoints[i] = vector4<double>(X[0], X[1], X[2], X[3]);
    }
}

// Refines the model and the valid points together by sparse Levenberg-Marquardt. The solver works
// on local copies, and model and pairPoints are written after it has succeeded, so a false return
// leaves both unchanged. No valid match also gives false.
bool adjustPairModel(PairReconstruction& state, PairModel& model, int verbosity) {
    std::vector<std::size_t> matches;
    for (std::size_t i = 0; i < state.matchCount; ++i) {
        if (state.valid[i] != 0) {
            matches.push_back(i);
        }
    }
    if (matches.empty()) {
        return false;
    }
    const std::size_t np = matches.size();
    std::vector<double> points(kPointSize * np), observations(kResidualSize * np);
    for (std::size_t k = 0; k < np; ++k) {
        const std::size_t i = matches[k];
        const vector4<double>& X = state.pairPoints[i];
        // Scaling to unit length does not move a homogeneous point: (0, 3, 4, 0) becomes (0, 0.6,
        // 0.8, 0). A zero vector is kept as it is instead of being divided by zero.
        const double norm = std::sqrt(X.x * X.x + X.y * X.y + X.z * X.z + X.w * X.w);
        const double scale = norm > 0 ? 1 / norm : 1;
        double* p = points.data() + kPointSize * k;
        p[0] = X.x * scale;
        p[1] = X.y * scale;
        p[2] = X.z * scale;
        p[3] = X.w * scale;
        double* o = observations.data() + kResidualSize * k;
        o[0] = state.points1[i].x;
        o[1] = state.points1[i].y;
        o[2] = state.points2[i].x;
        o[3] = state.points2[i].y;
    }
    // A copy, so the callbacks apply their trial parameters to the same base model that the
    // solution is applied to below.
    AdjustContext context{model};
    double shared[kMaxParameters];
    const int na = currentParameters(model, shared);

    SparseLMProblem problem{};
    problem.sharedCount = static_cast<std::uint64_t>(na);
    problem.blockDof = kPointDof;
    problem.blockStride = kPointSize;
    problem.blockResidualCount = kResidualSize;
    problem.blockCount = np;
    problem.shared = shared;
    problem.blocks = points.data();
    problem.observations = observations.data();
    problem.residuals = pairResiduals;
    problem.jacobian = pairJacobian;
    problem.update = pairUpdate;
    problem.context = &context;
    problem.verbosity = verbosity;
    problem.threshold = kAdjustTolerance;
    problem.maxIterations = kAdjustIterations;
    if (levenbergMarquardtSparse(problem) != 0) {
        return false;
    }
    model = applyPairParameters(model, shared);
    for (std::size_t k = 0; k < np; ++k) {
        const double* p = points.data() + kPointSize * k;
        state.pairPoints[matches[k]] = vector4<double>(p[0], p[1], p[2], p[3]);
    }
    return true;
}

// Tries matches that are not valid: each is undistorted, triangulated and accepted when the mean
// of its two squared distances is below the squared threshold. With a threshold of 2, distances 0
// and 2.5 give 3.125 < 4 and pass, although removeFarPairMatches, which tests each photo on its
// own, can then drop the match.
std::uint64_t addPairPoints(PairReconstruction& state, const PairModel& model, bool print,
                            double threshold) {
    double P1[12], P2[12];
    pairCameraMatrices(model, P1, P2);
    const double bound = threshold * threshold;
    std::atomic<std::uint64_t> added{0};
    forEachMatch(state.matchCount, 0, [&](std::size_t i) {
        if (state.valid[i] != 0) {
            return;
        }
        const vector2<double> u1 = undistortPixel(model, 0, state.points1[i]);
        const vector2<double> u2 = undistortPixel(model, 1, state.points2[i]);
        const double x1[2] = {u1.x, u1.y};
        const double x2[2] = {u2.x, u2.y};
        double X[4];
        (void)triangulateTwoViews(X, P1, P2, x1, x2);  // always true
        const double error = 0.5 * (squaredPixelDistance(projectThrough(P1, X), u1) +
                                    squaredPixelDistance(projectThrough(P2, X), u2));
        // A comparison with no number is false, so a projection that fails is not added.
        if (error < bound) {
            state.valid[i] = 1;
            state.pairPoints[i] = vector4<double>(X[0], X[1], X[2], X[3]);
            ++added;
        }
    });
    if (print) {
        logOut() << added.load() << " new points added\n";
    }
    return added.load();
}

// Clears the mark of matches whose distorted projection lies farther than the threshold from the
// measured pixel in either photo. The point itself stays in place, and addPairPoints may accept
// the match again later.
std::uint64_t removeFarPairMatches(PairReconstruction& state, const PairModel& model, bool print,
                                   double threshold) {
    const double bound = threshold * threshold;
    std::atomic<std::uint64_t> removed{0};
    forEachMatch(state.matchCount, 0, [&](std::size_t i) {
        if (state.valid[i] == 0) {
            return;
        }
        const vector4<double>& P = state.pairPoints[i];
        const double X[4] = {P.x, P.y, P.z, P.w};
        // Written as "not within" so that a point that projects to no number counts as far.
        const bool near =
            squaredPixelDistance(projectPairPoint(model, X, 0), state.points1[i]) <= bound &&
            squaredPixelDistance(projectPairPoint(model, X, 1), state.points2[i]) <= bound;
        if (!near) {
            state.valid[i] = 0;
            ++removed;
        }
    });
    if (print) {
        logOut() << removed.load() << " far matches removed\n";
    }
    return removed.load();
}

// Drops points that are not in front of both cameras. Dividing by w settles the sign first: (0, 0,
// -5, -1) is the point (0, 0, 5), in front of photo 1. After the division the second camera stands
// at x = 1, hence the subtraction.
std::uint64_t removeNonvisiblePairPoints(PairReconstruction& state, const PairModel& model,
                                         bool print) {
    Matrix3x3 R[2];
    pairRotations(model.angles, R[0], R[1]);
    std::uint64_t removed = 0;
    for (std::size_t i = 0; i < state.matchCount; ++i) {
        if (state.valid[i] == 0) {
            continue;
        }
        const vector4<double>& P = state.pairPoints[i];
        const double X[3] = {P.x / P.w, P.y / P.w, P.z / P.w};
        bool visible = true;
        for (int photo = 0; photo < 2 && visible; ++photo) {
            const double x = photo == 0 ? X[0] : X[0] - 1;
            const double depth = R[photo](2, 0) * x + R[photo](2, 1) * X[1] + R[photo](2, 2) * X[2];
            visible = depth > 0;
        }
        if (!visible) {
            state.valid[i] = 0;
            ++removed;
        }
    }
    if (print) {
        logOut() << removed << " nonvisible points removed\n";
    }
    return removed;
}

// Stores a pose and a calibration under the camera's and sensor's keys. R maps world to camera, so
// its transpose, with the centre C in the last column, is the camera to world transform. Without a
// sensor just the pose is stored.
void storePairCamera(PairReconstruction& state, const CameraBase& camera, const Matrix3x3& K,
                     const Matrix3x3& R, const vector3<double>& C, double k1, double k2) {
    Matrix4x4 T = Matrix4x4::identity();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            T(r, c) = R(c, r);
        }
        T(r, 3) = C[r];
    }
    state.cameraTransforms[camera.key] = T;
    const std::shared_ptr<Sensor> sensor = camera.sensor();
    if (!sensor) {
        return;
    }
    Calibration calibration;
    calibration.type = Calibration::frame;
    calibration.width = 0;
    calibration.height = 0;
    // The calibration counts cx and cy from the image centre: K(0, 2) = 2010 in an image 4000 wide
    // gives cx = 10. b1 and b2 take up unequal axis scales and skew, which are 0 for matrices from
    // pairModelIntrinsics.
    calibration.f = K(1, 1);
    calibration.cx = K(0, 2) - static_cast<double>(sensor->width(0)) / 2;
    calibration.cy = K(1, 2) - static_cast<double>(sensor->height(0)) / 2;
    calibration.b1 = K(0, 0) - K(1, 1);
    calibration.b2 = K(0, 1);
    calibration.k1 = k1;
    calibration.k2 = k2;
    calibration.radiusLimit = kNoRadiusLimit;
    state.sensorCalibrations[sensor->key] = calibration;
}

// Runs the steps in order and writes poses, calibrations and cloud points at the very end. A false
// return therefore leaves those as they were, though the match arrays in state may have been
// refilled by then.
bool alignImagePair(PairReconstruction& state,
                    const std::vector<std::shared_ptr<CameraBase>>& cameras,
                    const std::shared_ptr<PointCloud>& cloud) {
    // The baseline scales the stored points and the second camera's position, so a zero, negative
    // or non-finite one is refused up front.
    if (!(std::isfinite(state.baseline) && state.baseline > 0)) {
        logOut() << kMissingBaselineMessage << "\n";
        return false;
    }
    if (!collectPairMatches(state, cameras, cloud)) {
        return false;
    }
    const std::shared_ptr<Frame> frame = cloud->frame();
    Calibration start[2];
    for (int k = 0; k < 2; ++k) {
        if (!frame || !pairInitialCalibration(frame->cameraByKey(cameras[k]->key), start[k])) {
            return false;
        }
    }
    const std::uint64_t inliers = selectPairInliers(state, kPairPixelThreshold);
    logOut() << "radial distortion calibration: "
             << (state.radialDistortion ? "enabled" : "disabled") << "\n";
    logOut() << "using " << inliers << " of " << state.matchCount << " matches\n";

    PairModel model;
    model.angles = {0, static_cast<double>(state.convergenceAngle), 0};
    const float focal = (static_cast<float>(start[0].f) + static_cast<float>(start[1].f)) * 0.5f;
    for (int k = 0; k < 2; ++k) {
        model.focal[k] = focal;
        // cx comes from the starting calibration, while cy starts at half the image height.
        model.principalPoint[2 * k] =
            static_cast<float>(static_cast<double>(start[k].width) * 0.5 + start[k].cx);
        model.principalPoint[2 * k + 1] = static_cast<double>(cameras[k]->height(0)) * 0.5;
    }
    model.k1 = (start[0].k1 + start[1].k1) * 0.5;
    model.k2 = (start[0].k2 + start[1].k2) * 0.5;
    // Just the turn about z is adjusted; the convergence angle stays as given. With no distortion
    // terms, k1 and k2 keep their starting means and still take part in the projection.
    model.freeAngle = {0, 0, 1};
    model.distortionTerms = 0;

    triangulatePairPoints(state, model);
    // A refused adjustment keeps the model as it was; the stages go on from there.
    (void)adjustPairModel(state, model, 0);
    // Stage 0 refines the geometry alone, stage 1 also frees k1 and stage 2 also k2, so distortion
    // is fitted from a pose that has already been refined.
    const int lastStage = state.radialDistortion ? 2 : 0;
    for (int stage = 0; stage <= lastStage; ++stage) {
        model.distortionTerms = stage;
        for (int pass = 0; pass < kStagePasses; ++pass) {
            const std::uint64_t added = addPairPoints(state, model, false, kPairPixelThreshold);
            const std::uint64_t removed =
                removeFarPairMatches(state, model, false, kPairPixelThreshold);
            // The first pass of a stage adjusts even if no match changed, because the stage may
            // have freed a new parameter. Later passes end early once no match is added or
            // removed.
            if (added == 0 && removed == 0 && pass > 0) {
                break;
            }
            (void)adjustPairModel(state, model, 0);
        }
    }

    const std::uint64_t reconstructed = countValid(state);
    logOut() << reconstructed << " points reconstructed\n";
    if (reconstructed == 0) {
        return false;
    }
    const double degrees = 180 / std::numbers::pi;
    logOut() << "rotation: " << model.angles[0] * degrees << " " << model.angles[1] * degrees << " "
             << model.angles[2] * degrees << "\n";
    for (int k = 0; k < 2; ++k) {
        logOut() << "f = " << model.focal[k] << " cx = " << model.principalPoint[2 * k]
                 << " cy = " << model.principalPoint[2 * k + 1] << " k1 = " << model.k1
                 << " k2 = " << model.k2 << "\n";
    }

    Matrix3x3 R[2];
    pairRotations(model.angles, R[0], R[1]);
    // The pose was solved for a distance of 1 between the cameras; here it gets its real length
    // along x.
    const vector3<double> centres[2] = {vector3<double>(0, 0, 0),
                                        vector3<double>(state.baseline, 0, 0)};
    for (int k = 0; k < 2; ++k) {
        storePairCamera(state, *cameras[k], pairModelIntrinsics(model, k), R[k], centres[k],
                        model.k1, model.k2);
    }

    auto list = std::make_shared<PointCloud::Points>();
    list->elements.reserve(reconstructed);
    for (std::size_t i = 0; i < state.matchCount; ++i) {
        if (state.valid[i] == 0) {
            continue;
        }
        const vector4<double>& X = state.pairPoints[i];
        PointCloud::Point p;
        // Dividing by w gives units of the baseline, and multiplying gives real ones: (2, 0, 10,
        // 2) with a baseline of 0.5 becomes (0.5, 0, 2.5).
        p.coord[0] = static_cast<float>(X.x / X.w) * state.baseline;
        p.coord[1] = static_cast<float>(X.y / X.w) * state.baseline;
        p.coord[2] = static_cast<float>(X.z / X.w) * state.baseline;
        p.coord[3] = 1;
        p.flags = PointCloud::Point::kValid;
        p.track_id = state.trackIds[i];
        list->elements.push_back(p);
    }
    cloud->setPoints(list);
    cloud->updateValidCount();
    cloud->notifyModified();
    return true;
}

}  // namespace orb
