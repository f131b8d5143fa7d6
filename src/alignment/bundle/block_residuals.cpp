// Residuals, jacobians, trial costs and updates of the bundle adjuster.

#include <algorithm>
#include <bit>
#include <cmath>

#include "alignment/bundle/block_optimizer.h"
#include "alignment/bundle/internal/block_math.h"
#include "alignment/bundle/internal/block_numbering.h"
#include "alignment/bundle/internal/block_view.h"
#include "alignment/bundle/internal/residual_numbering.h"
#include "camera/projection_derivatives.h"
#include "foundation/parallel_for.h"

namespace orb {
namespace SFM {

namespace {

using internal::BlockView;
using internal::dot3;
using internal::mat3Mul;
using internal::mat3MulT;
using internal::mat3TMul;
using internal::mat3TVec;
using internal::mat3Vec;

// Evaluates the bundle adjuster's error terms and applies solver steps to its blocks.
// ResidualEvaluator reads blocks through a BlockView, so the same formulas run on the optimiser's
// own blocks or on the copies that trialCost moves by a step. A jacobian holds the columns of the
// listed blocks side by side, column-major, and blocksOfResidual and blocksOfPairResidual name
// those blocks in the same order; the two sides must change together. Outputs are the cost, the
// negated residual and the derivative of the unnegated residual, and a null pointer skips an
// output. A step holds the reduced blocks first, then three numbers per finite point, then two per
// direction.
constexpr double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
// Takes the place of a missing station centre or antenna location, so the formulas below need no
// branch for cameras without one.
constexpr double kZero3[3] = {0, 0, 0};

// Brings an angle difference in degrees into [-180, 180] by steps of 360.
double wrapDegrees(double a) {
    // An infinite angle would never leave the loops below, because subtracting 360 from infinity
    // changes nothing; it is returned unchanged, as is NaN.
    if (!std::isfinite(a)) {
        return a;
    }
    // Both ends of the range stay as they are: 180 remains 180 and -180 remains -180, while 190
    // becomes -170.
    while (a > 180) {
        a -= 360;
    }
    while (a < -180) {
        a += 360;
    }
    return a;
}

// Writes jacobian columns one after another for a residual of `rows` components.
struct Columns {
    // May be null; put and zeros then write nothing but still advance next.
    double* out;
    std::size_t rows;
    // Index of the column to write next, which is also the number of columns so far;
    // projectionTerm relies on that count when it rescales for the robust cost.
    std::size_t next = 0;

    void put(const double* values) {
        if (out != nullptr) {
            std::copy(values, values + rows, out + next * rows);
        }
        ++next;
    }
    // Keeps the place of parameters that a term does not depend on but whose block is listed for
    // it. Leaving such columns out would shift the later columns onto the wrong parameters.
    void zeros(std::size_t count) {
        if (out != nullptr) {
            std::fill(out + next * rows, out + (next + count) * rows, 0.0);
        }
        next += count;
    }
};

// Derivative vectors of a finite point (three columns of dX/dy) or a direction (two tangents).
int endBasis(const double* X, bool direction, double basis[3][3]) {
    // The count returned must equal the number of step components the point has: two for a
    // direction, three for a finite point. For a direction basis[2] is left unset, so loops over
    // the basis must stop at the count.
    if (direction) {
        directionTangents(X, basis[0], basis[1]);
        return 2;
    }
    pointDerivatives(X, basis);
    return 3;
}

// The context of one projection into a camera plane: which blocks take part and which are listed.
struct ProjectionSetup {
    // Plane, orientation and station point into the blocks of the evaluator's view and are not
    // owned here. The listed flags decide which columns are written, while the blocks themselves
    // enter the projection whether listed or not.
    const PlaneBlock* plane;
    const OrientationBlock* orientation;
    const StationBlock* station;  // null: no station block
    bool planeListed;
    bool stationListed;  // columns of the station present (zeros for a direction)
    bool orientationListed;
};

// Projection of X (a point, or a direction with `direction`) measured at (mx, my) with weight w;
// the point's own columns (pointCols of basis) come last.
void projectionTerm(const ProjectionSetup& s, const double* X, bool direction, int pointCols,
                    const double basis[3][3], double mx, double my, double w, RobustKind robustKind,
                    double robustScale, double* cost, double* values, double* jacobian) {
    const double* R = s.orientation->rotation;
    const double* P = s.plane->planeRotation;
    const double* Xs = s.station != nullptr ? s.station->centre : kZero3;
    double d[3];
    // A direction has no position, so the station centre is not subtracted and moving the station
    // cannot change its projection.
    for (int k = 0; k < 3; ++k) {
        d[k] = direction ? X[k] : X[k] - Xs[k];
    }
    double v[3], u[3];
    mat3Vec(R, d, v);
    mat3Vec(P, v, u);
    const vector2<double> e = s.plane->calibration.projectBounded({u[0], u[1], u[2]}, {mx, my});
    // The weight is applied before the robust function, so robustScale is compared with the
    // weighted error and not with raw pixels.
    double rx = w * e.x, ry = w * e.y;
    const double u2 = rx * rx + ry * ry;
    double rho = u2, rhoPrime = 1;
    const double c = robustScale;
    if (robustKind == RobustKind::Huber) {
        // The cost is quadratic below the scale and linear above it, and both branches give c * c
        // at the border. With c = 1 and a weighted error of length 2, u2 is 4, rho is 3 and
        // rhoPrime is 0.5, so the cost is 1.5 instead of 2.
        if (u2 >= c * c) {
            const double n = std::sqrt(u2);
            rho = 2 * c * n - c * c;
            rhoPrime = c / n;
        }
    } else if (robustKind == RobustKind::Cauchy) {
        rho = c * c * std::log1p(u2 / (c * c));
        rhoPrime = 1 / (1 + u2 / (c * c));
    }
    // Rescaling that lets a plain least-squares solver see the robust cost; g = 1 at r = 0.
    const bool robust = robustKind == RobustKind::Huber || robustKind == RobustKind::Cauchy;
    double g = 1, A = 0;
    // With g = sqrt(rho / u2) the scaled residual g * r has squared length rho. A comes from
    // differentiating g: a change dr of r changes g by A * (r . dr). Both divide by u2, so a zero
    // error keeps g = 1 and A = 0, which leaves the residual and its columns unscaled.
    if (robust) {
        if (u2 > 0) {
            g = std::sqrt(rho / u2);
            A = (rhoPrime - g * g) / (u2 * g);
        }
    }
    if (jacobian != nullptr) {
        ProjectionJacobian pj{};
        s.plane->calibration.projectDerivatives(pj, {u[0], u[1], u[2]});
        // Ju: 2 x 3 derivative of the pixel by u; JuP = Ju P; JuPR = JuP R.
        double Ju[6], JuP[6], JuPR[6];
        // The first three pairs are the derivatives by u; they are rearranged into two rows of
        // three, x components first, to suit the matrix products below.
        for (int q = 0; q < 3; ++q) {
            Ju[q] = pj.pairs[q].x;
            Ju[3 + q] = pj.pairs[q].y;
        }
        for (int r = 0; r < 2; ++r) {
            for (int k = 0; k < 3; ++k) {
                JuP[3 * r + k] =
                    Ju[3 * r] * P[k] + Ju[3 * r + 1] * P[3 + k] + Ju[3 * r + 2] * P[6 + k];
            }
            for (int k = 0; k < 3; ++k) {
                JuPR[3 * r + k] =
                    JuP[3 * r] * R[k] + JuP[3 * r + 1] * R[3 + k] + JuP[3 * r + 2] * R[6 + k];
            }
        }
        // Columns follow the order plane, station, orientation, point, the same order in which the
        // block lists name these blocks.
        Columns cols{jacobian, 2};
        double col[2];
        // Multiplies a 2 x 3 jacobian by the derivative of its input vector, applies the weight
        // and appends the result as one column.
        auto apply2x3 = [&](const double* J, const double* vec) {
            col[0] = w * (J[0] * vec[0] + J[1] * vec[1] + J[2] * vec[2]);
            col[1] = w * (J[3] * vec[0] + J[4] * vec[1] + J[5] * vec[2]);
            cols.put(col);
        };
        if (s.planeListed) {
            const std::uint32_t flags =
                static_cast<std::uint32_t>(s.plane->fitFlags & internal::kCalibrationBitsMask);
            // One column for each set flag, in rising bit order. calibrationPrior walks the bits
            // the same way, so parameter k of a plane block means the same in both terms.
            for (std::uint32_t n = 0; n < 27; ++n) {
                if ((flags >> n) & 1u) {
                    col[0] = w * pj.pairs[jacobianPairOfParameter(static_cast<int>(n))].x;
                    col[1] = w * pj.pairs[jacobianPairOfParameter(static_cast<int>(n))].y;
                    cols.put(col);
                }
            }
            if (!s.plane->planeRotationFixed) {
                for (int k = 0; k < 3; ++k) {
                    double dv[3];
                    // The plane rotation acts on v, the vector already turned by R, so its
                    // derivative matrix is applied to v and then carried to the pixel by Ju alone.
                    mat3Vec(s.plane->rotationDerivatives.d[k], v, dv);
                    apply2x3(Ju, dv);
                }
            }
        }
        if (s.stationListed) {
            if (direction) {
                // The count of zero columns must match the station's block size: two when it moves
                // on a sphere, three when it moves freely.
                cols.zeros(s.station->onSphere ? 2 : 3);
            } else if (s.station->onSphere) {
                // The centre enters as X - Xs, so its derivatives are those of the point with the
                // sign turned. On the sphere the two tangents take the place of the three axes.
                const double mu[3] = {-s.station->tangentU[0], -s.station->tangentU[1],
                                      -s.station->tangentU[2]};
                const double mv[3] = {-s.station->tangentV[0], -s.station->tangentV[1],
                                      -s.station->tangentV[2]};
                apply2x3(JuPR, mu);
                apply2x3(JuPR, mv);
            } else {
                for (int k = 0; k < 3; ++k) {
                    col[0] = -w * JuPR[k];
                    col[1] = -w * JuPR[3 + k];
                    cols.put(col);
                }
            }
        }
        if (s.orientationListed) {
            // R is replaced by its derivative and applied to d, before the plane rotation; JuP
            // already contains that second rotation.
            for (int k = 0; k < 3; ++k) {
                double dd[3];
                mat3Vec(s.orientation->rotationDerivatives.d[k], d, dd);
                apply2x3(JuP, dd);
            }
        }
        for (int k = 0; k < pointCols; ++k) {
            apply2x3(JuPR, basis[k]);
        }
        // Derivative of g * r by the product rule: g * j for the change of r and A * r * q for the
        // change of g, where q = r . j. It needs the weighted residual before scaling, so rx and
        // ry must not be multiplied by g until this loop is done.
        if (robust) {
            for (std::size_t k = 0; k < cols.next; ++k) {
                double* j = jacobian + 2 * k;
                const double q = rx * j[0] + ry * j[1];
                j[0] = g * j[0] + A * rx * q;
                j[1] = g * j[1] + A * ry * q;
            }
        }
    }
    // From here on the residual is the scaled one. Its squared length is rho, so the values handed
    // out agree with the cost of 0.5 * rho.
    rx *= g;
    ry *= g;
    if (cost != nullptr) {
        *cost = 0.5 * rho;
    }
    // The sign is turned while the jacobian keeps its own, so J^T times values is already the
    // right-hand side of the normal equations for a step that is added to the parameters.
    if (values != nullptr) {
        values[0] = -rx;
        values[1] = -ry;
    }
}

// Cost of a term from its residual r of n components.
void finishTerm(const double* r, std::size_t n, double* cost, double* values) {
    // Sums the weighted components without a robust function. For r = (3, 4) the cost is 12.5 and
    // the values are (-3, -4), the same sign rule as in projectionTerm.
    double sum = 0;
    for (std::size_t k = 0; k < n; ++k) {
        sum += r[k] * r[k];
    }
    if (cost != nullptr) {
        *cost = 0.5 * sum;
    }
    if (values != nullptr) {
        for (std::size_t k = 0; k < n; ++k) {
            values[k] = -r[k];
        }
    }
}

}  // namespace

// Evaluation of every reduced term against a set of blocks (the optimiser's or trial copies).
class ResidualEvaluator {
  public:
    // Keeps references and copies nothing, so the optimiser and the view, along with the blocks
    // the view points to, must outlive the evaluator.
    ResidualEvaluator(const BlockOptimizer& o, const BlockView& v) : opt(o), view(v) {}

    // The residual number r is turned into a kind and an index within that kind's list. The
    // callers provide buffers large enough for the rows and columns of the term.
    void evaluate(std::size_t r, double* cost, double* values, double* jacobian) const {
        const internal::ResidualSlot slot = internal::residualSlot(opt, r);
        const std::size_t i = slot.index;
        switch (slot.kind) {
            case internal::ResidualKind::AntennaPrior:
                return antennaPrior(opt.antennaPriors[i], cost, values, jacobian);
            case internal::ResidualKind::CalibrationPrior:
                return calibrationPrior(opt.calibrationPriors[i], cost, values, jacobian);
            case internal::ResidualKind::LocationReference:
                return locationReference(opt.locationReferences[i], cost, values, jacobian);
            case internal::ResidualKind::RotationReference:
                return rotationReference(opt.rotationReferences[i], cost, values, jacobian);
            case internal::ResidualKind::MarkerReference:
                return markerReference(opt.markerReferences[i], cost, values, jacobian);
            case internal::ResidualKind::MarkerProjection:
                return markerProjection(opt.markerProjections[i], cost, values, jacobian);
            case internal::ResidualKind::ScaleBar:
                return scaleBar(opt.scaleBars[i], cost, values, jacobian);
            // Nothing is written for such a number, so callers that add up costs must set their
            // variable to zero beforehand, as trialCost does.
            case internal::ResidualKind::None:
                return;
        }
    }

    // Point projection of observation `o` of a finite point or a direction at X.
    void pointProjection(std::size_t o, const double* X, bool direction, double* cost,
                         double* values, double* jacobian) const {
        const BlockObservation& ob = opt.block->obs[o];
        const std::int32_t link = opt.imageIndex[ob.image];
        // An image without a link adds no term and leaves the outputs untouched.
        // blocksOfPairResidual returns an empty list in the same case.
        if (link < 0) {
            return;
        }
        // A tie point seen as a direction does not list the station at all, whereas a direction
        // marker lists it with zero columns. blocksOfPairResidual makes the same distinction by
        // skipping the station for directions.
        const ProjectionSetup s = setup(link, !direction);
        double basis[3][3];
        int pointCols = 0;
        // The basis is needed for the jacobian alone; without one it stays unset, and
        // projectionTerm does not read it.
        if (jacobian != nullptr) {
            pointCols = endBasis(X, direction, basis);
        } else {
            pointCols = direction ? 2 : 3;
        }
        // A larger size lowers the weight in proportion: size 2 gives half of tiepointWeight. Size
        // 0 takes the full weight, which also avoids a division by zero.
        const double w = ob.size == 0 ? opt.options.tiepointWeight
                                      : opt.options.tiepointWeight / static_cast<double>(ob.size);
        projectionTerm(s, X, direction, pointCols, basis, ob.x, ob.y, w, opt.options.robustKind,
                       opt.options.robustScale, cost, values, jacobian);
    }

  private:
    bool similarityListed() const { return internal::similaritySize(*view.similarity) > 0; }

    ProjectionSetup setup(std::int32_t link, bool stationColumns) const {
        // The link must not be negative; both callers test that first. The station is found
        // through the orientation, and a negative index there means that there is none.
        const auto& [o, p] = opt.imageLinks[static_cast<std::size_t>(link)];
        ProjectionSetup s;
        s.plane = &view.planes[p];
        s.orientation = &view.orientations[o];
        s.station = s.orientation->station >= 0 ? &view.stations[s.orientation->station] : nullptr;
        // A plane counts as listed when at least one of its parameters is free. A fixed
        // orientation or station writes no columns but still takes part in the projection.
        s.planeListed = internal::planeSize(*s.plane) > 0;
        s.stationListed = stationColumns && s.station != nullptr && !s.station->fixed;
        s.orientationListed = !s.orientation->fixed;
        return s;
    }

    // Similarity columns of a term whose value depends on G only through dG_k applied to `rotated`
    // (null: no rotation dependence), on s through `scaleColumn` (null: none) and on t through
    // `translation` (false: none), for a residual of n rows.
    void similarityColumns(Columns& cols, std::size_t n, const double* W, const double* rotated,
                           const double* scaleColumn, bool translation) const {
        const SimilarityBlock& sim = *view.similarity;
        double col[6];
        // Order within the similarity block is rotation, scale, translation, and a fixed group
        // takes no columns. The rotation and translation parts write three rows, so they serve
        // residuals with three components.
        if (!sim.rotationFixed) {
            for (int k = 0; k < 3; ++k) {
                if (rotated == nullptr) {
                    cols.zeros(1);
                    continue;
                }
                double v[3];
                mat3Vec(sim.rotationDerivatives.d[k], rotated, v);
                mat3Vec(W, v, col);
                cols.put(col);
            }
        }
        if (!sim.scaleFixed) {
            if (scaleColumn == nullptr) {
                cols.zeros(1);
            } else {
                std::copy(scaleColumn, scaleColumn + n, col);
                cols.put(col);
            }
        }
        if (!sim.translationFixed) {
            for (int k = 0; k < 3; ++k) {
                if (!translation) {
                    cols.zeros(1);
                    continue;
                }
                // The translation is added after rotation and scale, so its derivative is just
                // column k of the weight matrix W.
                col[0] = W[k];
                col[1] = W[3 + k];
                col[2] = W[6 + k];
                cols.put(col);
            }
        }
    }

    void antennaPrior(const AntennaPrior& p, double* cost, double* values, double* jac) const {
        const AntennaBlock& a = view.antennas[p.antenna];
        double r[6];
        for (int k = 0; k < 3; ++k) {
            r[k] = p.locationWeight[k] * (a.location[k] - p.referenceLocation[k]);
        }
        double M[9], ypr[3];
        // The rotation error is measured as the angles of a.rotation times the transposed
        // reference. It is the identity when the two agree, so zero angles mean no error and no
        // reference angles need to be subtracted.
        mat3MulT(a.rotation, p.referenceRotation, M);
        rotationAngles(M, ypr);
        ypr[0] = wrapDegrees(ypr[0]);
        for (int k = 0; k < 3; ++k) {
            r[3 + k] = p.rotationWeight[k] * ypr[k];
        }
        // A fixed antenna has no columns, but its prior still adds to the cost.
        if (jac != nullptr && !a.fixed) {
            Columns cols{jac, 6};
            double col[6];
            for (int k = 0; k < 3; ++k) {
                std::fill(col, col + 6, 0.0);
                col[k] = p.locationWeight[k];
                cols.put(col);
            }
            for (int k = 0; k < 3; ++k) {
                // The three rotation parameters follow the three of the location, as in the two
                // reference terms. The reference is constant, so the derivative of M is the
                // rotation derivative times the same transposed reference.
                double dM[9], dA[3];
                mat3MulT(a.rotationDerivatives.d[k], p.referenceRotation, dM);
                rotationAngleDerivatives(M, dM, dA);
                std::fill(col, col + 6, 0.0);
                for (int q = 0; q < 3; ++q) {
                    col[3 + q] = p.rotationWeight[q] * dA[q];
                }
                cols.put(col);
            }
        }
        finishTerm(r, 6, cost, values);
    }

    void calibrationPrior(const CalibrationPrior& p, double* cost, double* values,
                          double* jac) const {
        const PlaneBlock& plane = view.planes[p.plane];
        // The residual has one row for each free parameter of the plane, including those without a
        // prior, which makes the jacobian a square diagonal matrix of size n.
        const std::size_t n = internal::planeSize(plane);
        std::vector<double> r(n, 0.0);
        std::vector<double> weights(n, 0.0);
        const std::uint32_t flags =
            static_cast<std::uint32_t>(plane.fitFlags & internal::kCalibrationBitsMask);
        std::size_t i = 0;
        for (std::uint32_t bit = 0; bit < 27; ++bit) {
            if (((flags >> bit) & 1u) == 0) {
                continue;
            }
            // Parameters beyond kParamS2 have no prior and keep weight and residual zero, and so
            // do the rows of the plane rotation that follow the flags.
            if (bit <= kParamS2) {
                const double w = *p.weight.parameter(bit);
                weights[i] = w;
                r[i] = w * (*plane.calibration.parameter(bit) - *p.reference.parameter(bit));
            }
            // Advances for each free bit, whether or not it has a prior, so the row stays equal to
            // the position in the plane block. With bits 0 and 5 set, bit 5 is row 1, not row 5.
            ++i;
        }
        if (jac != nullptr) {
            std::fill(jac, jac + n * n, 0.0);
            for (std::size_t k = 0; k < n; ++k) {
                jac[k * n + k] = weights[k];
            }
        }
        finishTerm(r.data(), n, cost, values);
    }

    void locationReference(const LocationReference& ref, double* cost, double* values,
                           double* jac) const {
        const OrientationBlock& cam = view.orientations[ref.camera];
        const AntennaBlock* antenna = cam.antenna >= 0 ? &view.antennas[cam.antenna] : nullptr;
        const StationBlock* station = cam.station >= 0 ? &view.stations[cam.station] : nullptr;
        const SimilarityBlock& sim = *view.similarity;
        const double* Xs = station != nullptr ? station->centre : kZero3;
        const double* o = antenna != nullptr ? antenna->location : kZero3;
        const double* W = ref.locationWeight;
        const double* G = sim.rotation;
        // L = G (s Xs + R^T o) + t.
        double Rto[3], inner[3], L[3], diff[3], r[3];
        mat3TVec(cam.rotation, o, Rto);
        for (int k = 0; k < 3; ++k) {
            // The scale applies to the station centre and not to the antenna offset, which is why
            // the scale column below is built from Xs alone and the antenna columns carry no
            // scale.
            inner[k] = sim.scale * Xs[k] + Rto[k];
        }
        mat3Vec(G, inner, L);
        for (int k = 0; k < 3; ++k) {
            diff[k] = L[k] + sim.translation[k] - ref.referenceLocation[k];
        }
        mat3Vec(W, diff, r);
        if (jac != nullptr) {
            Columns cols{jac, 3};
            double col[3], tmp[3], GXs[3];
            mat3Vec(G, Xs, tmp);
            mat3Vec(W, tmp, GXs);
            // GXs holds W G Xs at this point, the derivative by the scale. The rotation columns
            // use inner, the whole vector that G turns.
            if (similarityListed()) {
                similarityColumns(cols, 3, W, inner, GXs, true);
            }
            double WG[9];
            mat3Mul(W, G, WG);
            if (antenna != nullptr && !antenna->fixed) {
                for (int k = 0; k < 3; ++k) {
                    // W G R^T e_k: column k of W G R^T.
                    const double ek[3] = {k == 0 ? 1.0 : 0.0, k == 1 ? 1.0 : 0.0,
                                          k == 2 ? 1.0 : 0.0};
                    mat3TVec(cam.rotation, ek, tmp);
                    mat3Vec(WG, tmp, col);
                    cols.put(col);
                }
                // The antenna's own rotation does not move the reference location, but its three
                // parameters belong to the listed block and need their columns.
                cols.zeros(3);
            }
            if (station != nullptr && !station->fixed) {
                // The station columns are those of W G times the scale, taken along the two
                // tangents or along the three axes. Columns of WG are read with a stride of 3
                // because the matrices are stored by rows.
                if (station->onSphere) {
                    mat3Vec(WG, station->tangentU, col);
                    for (double& c : col) {
                        c *= sim.scale;
                    }
                    cols.put(col);
                    mat3Vec(WG, station->tangentV, col);
                    for (double& c : col) {
                        c *= sim.scale;
                    }
                    cols.put(col);
                } else {
                    for (int k = 0; k < 3; ++k) {
                        col[0] = sim.scale * WG[k];
                        col[1] = sim.scale * WG[3 + k];
                        col[2] = sim.scale * WG[6 + k];
                        cols.put(col);
                    }
                }
            }
            if (!cam.fixed) {
                // The camera rotation acts through the turned antenna offset alone. Without an
                // antenna the offset is zero, so these columns are zero, yet they are still
                // written because the orientation is listed.
                for (int k = 0; k < 3; ++k) {
                    mat3TVec(cam.rotationDerivatives.d[k], o, tmp);
                    mat3Vec(WG, tmp, col);
                    cols.put(col);
                }
            }
        }
        finishTerm(r, 3, cost, values);
    }

    void rotationReference(const RotationReference& ref, double* cost, double* values,
                           double* jac) const {
        const OrientationBlock& cam = view.orientations[ref.camera];
        const AntennaBlock* antenna = cam.antenna >= 0 ? &view.antennas[cam.antenna] : nullptr;
        const SimilarityBlock& sim = *view.similarity;
        const double* B = antenna != nullptr ? antenna->rotation : kIdentity;
        // Q = localRotation G R^T B.
        auto makeQ = [&](const double* G, const double* Rt, const double* Bm, double* Q) {
            double t1[9], t2[9];
            mat3Mul(ref.localRotation, G, t1);
            mat3Mul(t1, Rt, t2);
            mat3Mul(t2, Bm, Q);
        };
        double Rt[9];
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                Rt[3 * r + c] = cam.rotation[3 * c + r];
            }
        }
        double Q[9], ypr[3], r[3];
        makeQ(sim.rotation, Rt, B, Q);
        rotationAngles(Q, ypr);
        // The first angle is compared across the turn: 179 against a reference of -179 differs by
        // 358, which wraps to -2. The other two differences are used as they are.
        r[0] = ref.rotationWeight[0] * wrapDegrees(ypr[0] - ref.referenceRotation[0]);
        r[1] = ref.rotationWeight[1] * (ypr[1] - ref.referenceRotation[1]);
        r[2] = ref.rotationWeight[2] * (ypr[2] - ref.referenceRotation[2]);
        if (jac != nullptr) {
            Columns cols{jac, 3};
            double col[3], dQ[9], dA[3];
            // Turns a derivative of Q into derivatives of the three angles and weights them by
            // row. The reference angles are constant and drop out.
            auto angleColumn = [&](const double* dQm) {
                rotationAngleDerivatives(Q, dQm, dA);
                for (int k = 0; k < 3; ++k) {
                    col[k] = ref.rotationWeight[k] * dA[k];
                }
                cols.put(col);
            };
            if (similarityListed()) {
                if (!sim.rotationFixed) {
                    for (int k = 0; k < 3; ++k) {
                        makeQ(sim.rotationDerivatives.d[k], Rt, B, dQ);
                        angleColumn(dQ);
                    }
                }
                // Scale and translation do not change an orientation. Their columns come after
                // those of the rotation, which keeps the order used by similarityColumns.
                cols.zeros((sim.scaleFixed ? 0 : 1) + (sim.translationFixed ? 0 : 3));
            }
            if (antenna != nullptr && !antenna->fixed) {
                // Here the antenna's location has no effect and comes first in its block, the
                // mirror image of locationReference, where the rotation part is zero.
                cols.zeros(3);
                for (int k = 0; k < 3; ++k) {
                    makeQ(sim.rotation, Rt, antenna->rotationDerivatives.d[k], dQ);
                    angleColumn(dQ);
                }
            }
            if (!cam.fixed) {
                for (int k = 0; k < 3; ++k) {
                    // The camera enters Q transposed, so the derivative matrix has to be
                    // transposed as well before it takes the place of Rt.
                    double dRt[9];
                    const double* D = cam.rotationDerivatives.d[k];
                    for (int a = 0; a < 3; ++a) {
                        for (int b = 0; b < 3; ++b) {
                            dRt[3 * a + b] = D[3 * b + a];
                        }
                    }
                    makeQ(sim.rotation, dRt, B, dQ);
                    angleColumn(dQ);
                }
            }
        }
        finishTerm(r, 3, cost, values);
    }

    void markerReference(const MarkerReference& ref, double* cost, double* values,
                         double* jac) const {
        const MarkerBlock& m = view.markers[ref.marker];
        const SimilarityBlock& sim = *view.similarity;
        const double* W = ref.locationWeight;
        double GX[3], diff[3], r[3];
        mat3Vec(sim.rotation, m.position, GX);
        for (int k = 0; k < 3; ++k) {
            // The marker is mapped by scale, rotation and translation into the frame of the
            // reference, and the full matrix W then weights the difference, so each row can mix
            // the three axes.
            diff[k] = sim.scale * GX[k] + sim.translation[k] - ref.referenceLocation[k];
        }
        mat3Vec(W, diff, r);
        if (jac != nullptr) {
            Columns cols{jac, 3};
            double col[3], tmp[3];
            if (similarityListed()) {
                // The scale is folded into the vector handed over, because the rotation derivative
                // does not contain it. The scale column is W G X, without the scale itself.
                double sX[3] = {sim.scale * m.position[0], sim.scale * m.position[1],
                                sim.scale * m.position[2]};
                double WGX[3];
                mat3Vec(W, GX, WGX);
                similarityColumns(cols, 3, W, sX, WGX, true);
            }
            if (!m.fixed) {
                double basis[3][3];
                // The basis gives the change of the position for each marker parameter; W, G and
                // the scale then carry it to the residual.
                const int n = endBasis(m.position, m.infinite, basis);
                double WG[9];
                mat3Mul(W, sim.rotation, WG);
                for (int k = 0; k < n; ++k) {
                    mat3Vec(WG, basis[k], tmp);
                    for (int q = 0; q < 3; ++q) {
                        col[q] = sim.scale * tmp[q];
                    }
                    cols.put(col);
                }
            }
        }
        finishTerm(r, 3, cost, values);
    }

    void markerProjection(const MarkerProjection& mp, double* cost, double* values,
                          double* jac) const {
        const std::int32_t link = opt.imageIndex[static_cast<std::size_t>(mp.image)];
        const MarkerBlock& m = view.markers[mp.marker];
        if (link < 0) {
            return;
        }
        // Marker projections list the station even for a direction marker (zero columns).
        const ProjectionSetup s = setup(link, true);
        double basis[3][3];
        int pointCols = 0;
        // A fixed marker gets no columns of its own, so pointCols stays 0 and the unset basis is
        // not read.
        if (!m.fixed) {
            pointCols = endBasis(m.position, m.infinite, basis);
        }
        // Marker measurements are weighted by the marker itself and enter as plain squares. With
        // RobustKind::None the scale argument of 1.0 has no effect.
        projectionTerm(s, m.position, m.infinite, pointCols, basis, mp.x, mp.y, m.projectionWeight,
                       RobustKind::None, 1.0, cost, values, jac);
    }

    // End k of a scale bar: its position and, when free, its derivative vectors.
    struct End {
        // Points into the marker or station block of the view. The basis is a copy, and its first
        // count vectors are valid even when the end is fixed; free decides whether columns are
        // written.
        const double* position;
        bool free;
        int count;
        double basis[3][3];
    };

    // Brings markers and stations into the same form, so that scaleBar can treat both ends alike.
    // A freely moving station gets the three unit axes as its basis.
    End scaleBarEnd(std::int32_t index, std::uint32_t isCamera) const {
        End end{};
        if (isCamera != 0) {
            const StationBlock& s = view.stations[index];
            end.position = s.centre;
            end.free = !s.fixed;
            if (s.onSphere) {
                std::copy(s.tangentU, s.tangentU + 3, end.basis[0]);
                std::copy(s.tangentV, s.tangentV + 3, end.basis[1]);
                end.count = 2;
            } else {
                for (int k = 0; k < 3; ++k) {
                    for (int q = 0; q < 3; ++q) {
                        end.basis[k][q] = k == q ? 1.0 : 0.0;
                    }
                }
                end.count = 3;
            }
        } else {
            const MarkerBlock& m = view.markers[index];
            end.position = m.position;
            end.free = !m.fixed;
            // A direction marker moves along its two tangents: its columns match its block.
            end.count = endBasis(m.position, m.infinite, end.basis);
        }
        return end;
    }

    void scaleBar(const ScaleBar& bar, double* cost, double* values, double* jac) const {
        const SimilarityBlock& sim = *view.similarity;
        const End e0 = scaleBarEnd(bar.point0, bar.point0IsCamera);
        const End e1 = scaleBarEnd(bar.point1, bar.point1IsCamera);
        double diff[3];
        for (int k = 0; k < 3; ++k) {
            diff[k] = e0.position[k] - e1.position[k];
        }
        const double D = std::sqrt(dot3(diff, diff));
        // With ends that differ by (3, 0, 4), D is 5; a scale of 2, a weight of 1 and a distance
        // of 9 give a residual of 1.
        const double r = bar.weight * (sim.scale * D - bar.distance);
        if (jac != nullptr) {
            Columns cols{jac, 1};
            if (similarityListed()) {
                // Rotating or shifting the model leaves a length unchanged, so the scale alone has
                // a derivative, which is the weight times the unscaled length D.
                cols.zeros(sim.rotationFixed ? 0 : 3);
                if (!sim.scaleFixed) {
                    const double col = bar.weight * D;
                    cols.put(&col);
                }
                cols.zeros(sim.translationFixed ? 0 : 3);
            }
            // The direction of a zero-length bar is undefined: no derivative.
            const double factor = D > 0 ? sim.scale * bar.weight / D : 0.0;
            auto endColumns = [&](const End& end, double sign) {
                for (int k = 0; k < end.count; ++k) {
                    // Projects the unit vector of the bar onto the end's basis vector. Moving end
                    // 0 along the difference lengthens the bar and moving end 1 shortens it, hence
                    // the opposite signs. With the difference (3, 0, 4), scale 2 and weight 1, end
                    // 0 along x gives 2 * 3 / 5 = 1.2.
                    const double col = sign * factor * dot3(diff, end.basis[k]);
                    cols.put(&col);
                }
            };
            // Marker ends before station ends, as the incidence list has them.
            if (bar.point0IsCamera == 0 && e0.free) {
                endColumns(e0, 1.0);
            }
            if (bar.point1IsCamera == 0 && e1.free) {
                endColumns(e1, -1.0);
            }
            if (bar.point0IsCamera != 0 && e0.free) {
                endColumns(e0, 1.0);
            }
            if (bar.point1IsCamera != 0 && e1.free) {
                endColumns(e1, -1.0);
            }
        }
        finishTerm(&r, 1, cost, values);
    }

    const BlockOptimizer& opt;
    const BlockView& view;
};

namespace {

// Below this many points the point loops run on the calling thread.
constexpr std::int64_t kParallelPoints = 512;

// The view holds plain pointers into the optimiser's vectors, so it is built anew for each call;
// resizing one of those vectors would leave an existing view dangling.
BlockView viewOf(const BlockOptimizer& o) {
    BlockView v;
    v.similarity = &o.similarity;
    v.antennas = o.antennaBlocks.data();
    v.planes = o.planeBlocks.data();
    v.stations = o.stationBlocks.data();
    v.orientations = o.orientationBlocks.data();
    v.markers = o.markerBlocks.data();
    return v;
}

}  // namespace

void BlockOptimizer::blocksOfResidual(std::size_t r, std::vector<std::size_t>& out) const {
    out.clear();
    // Blocks of size zero have no parameters and are skipped, just as the evaluator writes no
    // columns for them. What is stored is the block's position in the solver order, not its code.
    auto add = [&](std::size_t code) {
        if (codeSize(code) > 0) {
            out.push_back(blockPosition[code]);
        }
    };
    auto codeOf = [&](internal::BlockKind kind, std::int32_t index) {
        return internal::blockCode(*this, kind, static_cast<std::size_t>(index));
    };
    auto antennaCode = [&](std::int32_t a) { return codeOf(internal::BlockKind::Antenna, a); };
    auto planeCode = [&](std::int32_t p) { return codeOf(internal::BlockKind::Plane, p); };
    auto stationCode = [&](std::int32_t s) { return codeOf(internal::BlockKind::Station, s); };
    auto orientationCode = [&](std::int32_t o) {
        return codeOf(internal::BlockKind::Orientation, o);
    };
    auto markerCode = [&](std::int32_t m) { return codeOf(internal::BlockKind::Marker, m); };
    const internal::ResidualSlot slot = internal::residualSlot(*this, r);
    const std::size_t i = slot.index;
    switch (slot.kind) {
        case internal::ResidualKind::AntennaPrior:
            add(antennaCode(antennaPriors[i].antenna));
            return;
        case internal::ResidualKind::CalibrationPrior:
            add(planeCode(calibrationPriors[i].plane));
            return;
        case internal::ResidualKind::LocationReference: {
            const OrientationBlock& cam = orientationBlocks[locationReferences[i].camera];
            // Code 0 is the similarity block, whose columns also come first in the jacobians of
            // the reference and scale bar terms.
            add(0);
            if (cam.antenna >= 0) {
                add(antennaCode(cam.antenna));
            }
            if (cam.station >= 0) {
                add(stationCode(cam.station));
            }
            add(orientationCode(locationReferences[i].camera));
            return;
        }
        case internal::ResidualKind::RotationReference: {
            const OrientationBlock& cam = orientationBlocks[rotationReferences[i].camera];
            add(0);
            if (cam.antenna >= 0) {
                add(antennaCode(cam.antenna));
            }
            add(orientationCode(rotationReferences[i].camera));
            return;
        }
        case internal::ResidualKind::MarkerReference:
            add(0);
            add(markerCode(markerReferences[i].marker));
            return;
        case internal::ResidualKind::MarkerProjection: {
            const MarkerProjection& mp = markerProjections[i];
            const std::int32_t link = imageIndex[static_cast<std::size_t>(mp.image)];
            // The list stays empty for an image without a link, which matches markerProjection
            // writing nothing.
            if (link < 0) {
                return;
            }
            const auto& [o, p] = imageLinks[static_cast<std::size_t>(link)];
            add(planeCode(p));
            if (orientationBlocks[o].station >= 0) {
                add(stationCode(orientationBlocks[o].station));
            }
            add(orientationCode(o));
            add(markerCode(mp.marker));
            return;
        }
        case internal::ResidualKind::ScaleBar: {
            const ScaleBar& bar = scaleBars[i];
            add(0);
            // Markers are listed before stations whichever end they are on. A bar from station 4
            // to marker 7 lists marker 7 first, and scaleBar writes the columns of end 1 before
            // those of end 0.
            if (bar.point0IsCamera == 0) {
                add(markerCode(bar.point0));
            }
            if (bar.point1IsCamera == 0) {
                add(markerCode(bar.point1));
            }
            if (bar.point0IsCamera != 0) {
                add(stationCode(bar.point0));
            }
            if (bar.point1IsCamera != 0) {
                add(stationCode(bar.point1));
            }
            return;
        }
        case internal::ResidualKind::None:
            return;
    }
}

void BlockOptimizer::blocksOfPairResidual(std::size_t e, std::size_t residual,
                                          std::vector<std::size_t>& out) const {
    out.clear();
    const std::size_t F = finitePoints.size();
    // e counts the finite points first and the directions after them. Numbers out of range give an
    // empty list. Whether the observation belongs to point e is not tested, so the caller must
    // pair them.
    if (e >= F + directionPoints.size() || residual >= block->obs.size()) {
        return;
    }
    const std::int32_t link = imageIndex[block->obs[residual].image];
    if (link < 0) {
        return;
    }
    const auto& [o, p] = imageLinks[static_cast<std::size_t>(link)];
    const std::size_t planeCode =
        internal::blockCode(*this, internal::BlockKind::Plane, static_cast<std::size_t>(p));
    if (codeSize(planeCode) > 0) {
        out.push_back(blockPosition[planeCode]);
    }
    const OrientationBlock& cam = orientationBlocks[static_cast<std::size_t>(o)];
    // Directions do not depend on the station centre, and pointProjection writes no station
    // columns for them.
    if (e < F && cam.station >= 0) {
        const std::size_t stationCode = internal::blockCode(*this, internal::BlockKind::Station,
                                                            static_cast<std::size_t>(cam.station));
        if (codeSize(stationCode) > 0) {
            out.push_back(blockPosition[stationCode]);
        }
    }
    const std::size_t orientationCode =
        internal::blockCode(*this, internal::BlockKind::Orientation, static_cast<std::size_t>(o));
    if (codeSize(orientationCode) > 0) {
        out.push_back(blockPosition[orientationCode]);
    }
    // Points are numbered after the reduced blocks, and the point comes last, as its columns do.
    // With 5 reduced blocks, point 2 gets position 7.
    out.push_back(blockOrder.size() + e);
}

void BlockOptimizer::evaluateResidual(std::size_t residual, double* cost, double* values,
                                      double* jacobian) const {
    const BlockView view = viewOf(*this);
    ResidualEvaluator(*this, view).evaluate(residual, cost, values, jacobian);
}

void BlockOptimizer::evaluateResidualPair(std::size_t e, std::size_t residual, double* cost,
                                          double* values, double* jacobian) const {
    const std::size_t F = finitePoints.size();
    // The outputs stay untouched for numbers out of range, so the caller has to initialise what it
    // reads afterwards.
    if (e >= F + directionPoints.size() || residual >= block->obs.size()) {
        return;
    }
    const bool direction = e >= F;
    const BlockPoint& point = block->points[direction ? directionPoints[e - F] : finitePoints[e]];
    const BlockView view = viewOf(*this);
    ResidualEvaluator(*this, view)
        .pointProjection(residual, point.position, direction, cost, values, jacobian);
}

namespace {

// Applies the reduced part of a step to blocks in solver order.
void applyReduced(const BlockOptimizer& o, const std::vector<std::size_t>& order,
                  SimilarityBlock& sim, std::vector<AntennaBlock>& antennas,
                  std::vector<PlaneBlock>& planes, std::vector<StationBlock>& stations,
                  std::vector<OrientationBlock>& orientations, std::vector<MarkerBlock>& markers,
                  const double* step) {
    // Each block takes the next codeSize numbers of the step, so this walk fixes the layout of the
    // reduced part: sizes 7, 3 and 3 start at 0, 7 and 10. The blocks are passed in, so trialCost
    // can move its copies and applyUpdate the real ones through the same code.
    std::size_t offset = 0;
    for (const std::size_t code : order) {
        const std::size_t size = o.codeSize(code);
        const double* s = step + offset;
        const internal::BlockSlot slot = internal::blockSlot(o, code);
        switch (slot.kind) {
            case internal::BlockKind::Similarity:
                internal::updateSimilarity(sim, s);
                break;
            case internal::BlockKind::Antenna:
                internal::updateAntenna(antennas[slot.index], s);
                break;
            case internal::BlockKind::Plane:
                internal::updatePlane(planes[slot.index], s);
                break;
            case internal::BlockKind::Station:
                internal::updateStation(stations[slot.index], s);
                break;
            case internal::BlockKind::Orientation:
                internal::updateOrientation(orientations[slot.index], s);
                break;
            case internal::BlockKind::Marker:
                internal::updateMarker(markers[slot.index], s);
                break;
            case internal::BlockKind::None:
                break;  // never in the solver order
        }
        // Must advance by the full size of the block, or the blocks after it would read numbers
        // meant for another one.
        offset += size;
    }
}

}  // namespace

double BlockOptimizer::trialCost(const double* step) const {
    // The step is applied to copies, so the optimiser's state is unchanged and a rejected step
    // needs no undoing. A null step gives the cost of the current state.
    SimilarityBlock sim = similarity;
    std::vector<AntennaBlock> antennas = antennaBlocks;
    std::vector<PlaneBlock> planes = planeBlocks;
    std::vector<StationBlock> stations = stationBlocks;
    std::vector<OrientationBlock> orientations = orientationBlocks;
    std::vector<MarkerBlock> markers = markerBlocks;
    if (step != nullptr) {
        applyReduced(*this, blockOrder, sim, antennas, planes, stations, orientations, markers,
                     step);
    }
    BlockView view;
    view.similarity = &sim;
    view.antennas = antennas.data();
    view.planes = planes.data();
    view.stations = stations.data();
    view.orientations = orientations.data();
    view.markers = markers.data();
    const ResidualEvaluator evaluator(*this, view);

    double total = 0;
    std::vector<std::size_t> list;
    (void)residualList(list);  // the count is the list's size
    for (const std::size_t r : list) {
        // Starts at zero because a term whose image has no link returns without writing a cost.
        double c = 0;
        evaluator.evaluate(r, &c, nullptr, nullptr);
        total += c;
    }
    const std::size_t F = finitePoints.size();
    const std::size_t D = directionPoints.size();
    const std::size_t reduced = reducedParameters_;
    const CameraBlock& b = *block;
    // Fixed chunks of points summed in chunk order: a reduction's order depends on the threads,
    // and the last bit of the cost decides whether a step is taken.
    const std::int64_t count = static_cast<std::int64_t>(F + D);
    constexpr std::int64_t kCostChunk = 256;
    // Rounds up: 600 points give 3 chunks, the last with 88 points. Without points there are no
    // chunks, and the result is the cost of the reduced terms.
    const std::int64_t chunks = (count + kCostChunk - 1) / kCostChunk;
    std::vector<double> partial(static_cast<std::size_t>(chunks), 0.0);
    const int threads = count >= kParallelPoints ? internal::loopThreads() : 1;
    // Each part writes its own element of partial and otherwise reads shared data, so no locking
    // is needed. The chunk size does not depend on the thread count, which keeps the sums the same
    // for one thread or many.
    internal::parallelFor(partial.size(), 1, threads, [&](std::size_t part) {
        const auto chunk = static_cast<std::int64_t>(part);
        double pointCost = 0;
        const std::int64_t last = std::min(count, (chunk + 1) * kCostChunk);
        for (std::int64_t i = chunk * kCostChunk; i < last; ++i) {
            const std::size_t e = static_cast<std::size_t>(i);
            const bool direction = e >= F;
            const BlockPoint& p = b.points[direction ? directionPoints[e - F] : finitePoints[e]];
            // A local copy, so that the stored points do not move during a trial.
            double X[3] = {p.position[0], p.position[1], p.position[2]};
            if (step != nullptr) {
                if (direction) {
                    // Directions follow the finite points in the step. With 20 reduced parameters,
                    // 10 finite points and e = 12, the two numbers start at 20 + 30 + 4 = 54.
                    const double* s = step + reduced + 3 * F + 2 * (e - F);
                    applyDirectionStep(X, s[0], s[1]);
                } else {
                    const double* s = step + reduced + 3 * e;
                    double y[3];
                    // The step is expressed in the point's parameters y, not in its coordinates,
                    // so the point is converted, moved and converted back. applyUpdate must do
                    // exactly the same, or the state it stores would not have the cost computed
                    // here.
                    pointToParameter(X, y);
                    for (int k = 0; k < 3; ++k) {
                        y[k] += s[k];
                    }
                    parameterToPoint(y, X);
                }
            }
            // The observations of a track lie in one run, from ofs[track] up to but not including
            // ofs[track + 1]; equal offsets mean no observations and no cost.
            for (std::uint64_t o = b.ofs[p.track]; o < b.ofs[p.track + 1]; ++o) {
                double c = 0;
                evaluator.pointProjection(o, X, direction, &c, nullptr, nullptr);
                pointCost += c;
            }
        }
        partial[part] = pointCost;
    });
    // Added in chunk order after the parallel part has ended, so the rounding is the same from run
    // to run.
    double pointCost = 0;
    for (const double v : partial) {
        pointCost += v;
    }
    return total + pointCost;
}

void BlockOptimizer::applyUpdate(const double* step) {
    // Writes to the optimiser's own blocks and then to the points, with no way back here. Unlike
    // in trialCost, the step must not be null.
    applyReduced(*this, blockOrder, similarity, antennaBlocks, planeBlocks, stationBlocks,
                 orientationBlocks, markerBlocks, step);
    const std::size_t F = finitePoints.size();
    const std::size_t D = directionPoints.size();
    const std::size_t reduced = reducedParameters_;
    CameraBlock& b = *block;
    const int threads =
        static_cast<std::int64_t>(F + D) >= kParallelPoints ? internal::loopThreads() : 1;
    // Each e changes a single point and nothing is summed, so the chunks may depend on the thread
    // count without changing the result. This relies on a point appearing once across the two
    // index lists.
    internal::parallelFor(F + D, internal::evenChunk(F + D, threads), threads, [&](std::size_t e) {
        if (e >= F) {
            const double* s = step + reduced + 3 * F + 2 * (e - F);
            applyDirectionStep(b.points[directionPoints[e - F]].position, s[0], s[1]);
        } else {
            double* X = b.points[finitePoints[e]].position;
            const double* s = step + reduced + 3 * e;
            double y[3];
            // The same conversion to parameters and back as in trialCost, written straight into
            // the stored position.
            pointToParameter(X, y);
            for (int k = 0; k < 3; ++k) {
                y[k] += s[k];
            }
            parameterToPoint(y, X);
        }
    });
}

}  // namespace SFM
}  // namespace orb
