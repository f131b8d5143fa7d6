#include "numeric/levenberg_marquardt.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <locale>
#include <memory>
#include <new>
#include <sstream>
#include <string>

#include "foundation/log.h"
#include "numeric/linear_algebra.h"
#include "numeric/rotation.h"

namespace orb {

namespace {

constexpr double kInitialLambda = 0.001;
constexpr double kLambdaFactor = 10.0;
constexpr double kMinDifferenceStep = 1e-6;
constexpr double kRelativeDifferenceStep = 1e-4;

// Forward-difference step of a parameter with the given value.
double differenceStep(double value) {
    return std::max(kMinDifferenceStep, kRelativeDifferenceStep * std::fabs(value));
}

// Overflow-checked size arithmetic for the working memory.
bool mulSize(std::size_t a, std::size_t b, std::size_t& out) {
    if (a != 0 && b > SIZE_MAX / a) {
        return false;
    }
    out = a * b;
    return true;
}

bool addSize(std::size_t a, std::size_t b, std::size_t& out) {
    if (b > SIZE_MAX - a) {
        return false;
    }
    out = a + b;
    return true;
}

// Trace output: numbers in the stream's default format (six significant digits) and the classic
// locale, whatever the process locale is.
class Trace {
  public:
    Trace() { text_.imbue(std::locale::classic()); }

    template <class T>
    Trace& operator<<(const T& value) {
        text_ << value;
        return *this;
    }

    // Hands the collected text to the log's output stream as one message.
    ~Trace() { logOut() << text_.str(); }

  private:
    std::ostringstream text_;
};

// Sum of squared residuals, forming r = observations - values (or -values) in place.
double formResiduals(double* values, const double* observations, std::size_t count) {
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double r = observations ? observations[i] - values[i] : -values[i];
        values[i] = r;
        sum += r * r;
    }
    return sum;
}

// sqrt(sum (new - old)^2 / sum old^2) over one array; accumulated by the caller.
void accumulateChange(const double* oldValues, const double* newValues, std::size_t count,
                      double& delta2, double& old2) {
    for (std::size_t i = 0; i < count; ++i) {
        const double d = newValues[i] - oldValues[i];
        delta2 += d * d;
        old2 += oldValues[i] * oldValues[i];
    }
}

// Sum of a[i] * b[i] in index order.
inline double dot(const double* a, const double* b, std::size_t count) {
    double s = 0;
    for (std::size_t i = 0; i < count; ++i) {
        s += a[i] * b[i];
    }
    return s;
}

// Forward-difference derivatives (perturbed - base) / h of count model values.
inline void differenceColumn(double* out, const double* perturbed, const double* base,
                             std::size_t count, double h) {
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = (perturbed[i] - base[i]) / h;
    }
}

// Trace of the start of a run; label opens the one-line trace.
void traceStart(int verbosity, double errorPerPoint, const char* label) {
    if (verbosity >= 2) {
        Trace() << "LM start, error " << errorPerPoint << " per point\n";
    } else if (verbosity == 1) {
        Trace() << label;
    }
}

// Trace of an accepted step.
void traceAccepted(int verbosity, double errorPerPoint, double change) {
    if (verbosity >= 2) {
        Trace() << "LM update, error " << errorPerPoint << " per point " << change << " change\n";
    } else if (verbosity == 1) {
        Trace() << "x";
    }
}

// Forward-difference Jacobian of the problem at its current parameters into J (n rows of m
// values); trial (n), base and perturbed (m each) are scratch. The residual callback's first
// non-zero code, else 0.
[[nodiscard]] int denseDifferences(const LMProblem& problem, double* J, double* trial, double* base,
                                   double* perturbed) {
    const std::size_t n = problem.parameterCount;
    const std::size_t m = problem.residualCount;
    const double* const x = problem.parameters;
    int rc = problem.residuals(problem, x, base);
    if (rc != 0) {
        return rc;
    }
    std::memcpy(trial, x, n * sizeof(double));
    for (std::size_t j = 0; j < n; ++j) {
        const double h = differenceStep(x[j]);
        trial[j] = x[j] + h;
        rc = problem.residuals(problem, trial, perturbed);
        trial[j] = x[j];
        if (rc != 0) {
            return rc;
        }
        differenceColumn(J + j * m, perturbed, base, m, h);
    }
    return 0;
}

// Normal matrix JtJ (n x n, full) and gradient g = J^T r of a Jacobian held as n rows of m values
// (byColumns) or m rows of n values.
void formNormals(const double* J, const double* r, std::size_t n, std::size_t m, bool byColumns,
                 double* JtJ, double* g) {
    std::fill(JtJ, JtJ + n * n, 0.0);
    std::fill(g, g + n, 0.0);
    if (byColumns) {
        for (std::size_t a = 0; a < n; ++a) {
            const double* ra = J + a * m;
            for (std::size_t b = a; b < n; ++b) {
                JtJ[a * n + b] = dot(ra, J + b * m, m);
            }
            g[a] = dot(ra, r, m);
        }
    } else {
        for (std::size_t i = 0; i < m; ++i) {
            const double* row = J + i * n;
            for (std::size_t a = 0; a < n; ++a) {
                const double va = row[a];
                for (std::size_t b = a; b < n; ++b) {
                    JtJ[a * n + b] += va * row[b];
                }
                g[a] += va * r[i];
            }
        }
    }
    for (std::size_t a = 0; a < n; ++a) {
        for (std::size_t b = 0; b < a; ++b) {
            JtJ[a * n + b] = JtJ[b * n + a];
        }
    }
}

}  // namespace

int levenbergMarquardt(const LMProblem& problem) {
    const std::size_t n = problem.parameterCount;
    const std::size_t m = problem.residualCount;
    if (!problem.residuals || (n > 0 && !problem.parameters) ||
        n > static_cast<std::size_t>(INT_MAX)) {
        return 1;
    }

    // Nine arrays in one block: residuals m, Jacobian n*m, trial n, normal n*n, damped n*n,
    // gradient n, step n, base and perturbed model values m each.
    std::size_t nm = 0, nn = 0, total = 0;
    if (m > SIZE_MAX / 4 || !mulSize(n, m, nm) || !mulSize(n, n, nn) || !mulSize(nn, 2, total) ||
        !addSize(total, nm, total) || !addSize(total, 4 * n, total) ||
        !addSize(total, 3 * m, total)) {
        return 1;
    }
    std::unique_ptr<double[]> memory(new (std::nothrow) double[std::max<std::size_t>(total, 1)]);
    if (!memory) {
        return 1;
    }
    double* const r = memory.get();
    double* const J = r + m;
    double* const trial = J + nm;
    double* const JtJ = trial + n;
    double* const damped = JtJ + nn;
    double* const g = damped + nn;
    double* const step = g + n;
    double* const base = step + n;
    double* const perturbed = base + m;

    double* const x = problem.parameters;
    const int verbosity = problem.verbosity;
    const double mDouble = static_cast<double>(m);

    int rc = problem.residuals(problem, x, r);
    if (rc != 0) {
        return rc;
    }
    double E = formResiduals(r, problem.observations, m);
    const double E0 = E;

    traceStart(verbosity, E / mDouble, "lm optimize: ");

    double lambda = kInitialLambda;
    int trials = 0;
    bool running = true;
    while (running) {
        // Linearise at the current parameters.
        bool byColumns = true;  // J holds n rows of m values
        if (problem.jacobian) {
            rc = problem.jacobian(problem, x, J, problem.jacobianByRows);
            byColumns = problem.jacobianByRows == 0;
        } else {
            rc = denseDifferences(problem, J, trial, base, perturbed);
        }
        if (rc != 0) {
            return rc;
        }
        formNormals(J, r, n, m, byColumns, JtJ, g);

        // Attempts with this linearisation until one is accepted or the limit is reached.
        for (;;) {
            std::memcpy(damped, JtJ, nn * sizeof(double));
            for (std::size_t a = 0; a < n; ++a) {
                damped[a * n + a] += lambda;
            }
            // A singular system is not detected here: its answer is tried like any other step.
            (void)solveLinearSystem(damped, g, step, static_cast<int>(n));
            if (problem.update) {
                problem.update(problem, trial, x, step);
            } else {
                for (std::size_t j = 0; j < n; ++j) {
                    trial[j] = x[j] + step[j];
                }
            }
            rc = problem.residuals(problem, trial, r);
            if (rc != 0) {
                return rc;
            }
            const double E1 = formResiduals(r, problem.observations, m);
            ++trials;

            if (E1 < E) {
                double delta2 = 0, old2 = 0;
                accumulateChange(x, trial, n, delta2, old2);
                const double change = std::sqrt(delta2 / old2);
                std::memcpy(x, trial, n * sizeof(double));
                E = E1;
                traceAccepted(verbosity, E / mDouble, change);
                lambda /= kLambdaFactor;
                // A change that is not a number fails the comparison and stops the run as well.
                if (trials >= problem.maxIterations || !(change > problem.threshold)) {
                    running = false;
                }
                break;
            }
            if (verbosity >= 2) {
                Trace() << "LM skip, error " << E1 / mDouble << " per point\n";
            } else if (verbosity == 1) {
                Trace() << "-";
            }
            lambda *= kLambdaFactor;
            if (trials >= problem.maxIterations) {
                running = false;
                break;
            }
        }
    }

    if (verbosity == 1) {
        Trace() << " " << std::sqrt(E0 / mDouble) << " -> " << std::sqrt(E / mDouble) << "\n";
    }
    return 0;
}

namespace {

// Views of the block driver's scratch memory, carved out of one array of doubles.
struct SparseWork {
    double* J;            // np x (na + nb) x mr
    double* W;            // np x na x nb
    double* Y;            // np x na x nb: W_i V_i*^-1 of the current attempt
    double* trialBlocks;  // np x ns
    double* svdU;         // M x M
    double* svdV;         // M x M
    double* svdW;         // M
    double* svdWork;      // 2M
    double* r;            // np x mr
    double* ga;           // na
    double* rhs;          // na
    double* da;           // na
    double* trialShared;  // na
    double* gb;           // np x nb
    double* db;           // np x nb
    double* tmp;          // M
    double* U;            // na x na (upper triangle)
    double* Us;           // na x na, damped and reduced
    double* V;            // np x nb x nb
    double* Vinv;         // np x nb x nb
    double* hb;           // np, numeric differentiation only
    double* base;         // np x mr, numeric differentiation only
    double* perturbed;    // np x mr, numeric differentiation only
};

// Number of doubles of the block driver's scratch; false when it overflows size_t.
bool sparseWorkDoubles(const SparseLMProblem& p, std::size_t& out) {
    const std::size_t na = p.sharedCount, nb = p.blockDof, ns = p.blockStride;
    const std::size_t mr = p.blockResidualCount, np = p.blockCount;
    const std::size_t M = std::max(na, nb);
    std::size_t perBlock = 0, t = 0, total = 0;
    // np (mr (na + nb) + 2 na nb + ns)
    if (!addSize(na, nb, t) || !mulSize(mr, t, perBlock)) {
        return false;
    }
    if (!mulSize(na, nb, t) || !mulSize(t, 2, t) || !addSize(perBlock, t, perBlock)) {
        return false;
    }
    if (!addSize(perBlock, ns, perBlock)) {
        return false;
    }
    // + np mr + 2 nb np + 2 nb^2 np
    if (!addSize(perBlock, mr, perBlock)) {
        return false;
    }
    if (!mulSize(nb, 2, t) || !addSize(perBlock, t, perBlock)) {
        return false;
    }
    if (!mulSize(nb, nb, t) || !mulSize(t, 2, t) || !addSize(perBlock, t, perBlock)) {
        return false;
    }
    if (!p.jacobian) {
        // + np + 2 np mr
        if (!mulSize(mr, 2, t) || !addSize(perBlock, t, perBlock)) {
            return false;
        }
        if (!addSize(perBlock, 1, perBlock)) {
            return false;
        }
    }
    if (!mulSize(np, perBlock, total)) {
        return false;
    }
    // + M (2M + 3) + 4 na + M + 2 na^2
    if (!mulSize(M, 2, t) || !addSize(t, 4, t) || !mulSize(M, t, t) || !addSize(total, t, total)) {
        return false;
    }
    if (!mulSize(na, 4, t) || !addSize(total, t, total)) {
        return false;
    }
    if (!mulSize(na, na, t) || !mulSize(t, 2, t) || !addSize(total, t, total)) {
        return false;
    }
    out = total;
    return true;
}

SparseWork carveSparseWork(const SparseLMProblem& p, double* mem) {
    const std::size_t na = p.sharedCount, nb = p.blockDof, ns = p.blockStride;
    const std::size_t mr = p.blockResidualCount, np = p.blockCount;
    const std::size_t M = std::max(na, nb);
    SparseWork w{};
    double* at = mem;
    auto take = [&at](std::size_t count) {
        double* out = at;
        at += count;
        return out;
    };
    w.J = take(np * mr * (na + nb));
    w.W = take(np * na * nb);
    w.Y = take(np * na * nb);
    w.trialBlocks = take(np * ns);
    w.svdU = take(M * M);
    w.svdV = take(M * M);
    w.svdW = take(M);
    w.svdWork = take(2 * M);
    w.r = take(np * mr);
    w.ga = take(na);
    w.rhs = take(na);
    w.da = take(na);
    w.trialShared = take(na);
    w.gb = take(np * nb);
    w.db = take(np * nb);
    w.tmp = take(M);
    w.U = take(na * na);
    w.Us = take(na * na);
    w.V = take(np * nb * nb);
    w.Vinv = take(np * nb * nb);
    if (!p.jacobian) {
        w.hb = take(np);
        w.base = take(np * mr);
        w.perturbed = take(np * mr);
    }
    return w;
}

// Pseudo-inverse of the k x k matrix a (destroyed) into out (k x k), through svd; singular values
// at or below 2^-51 times their sum are ignored. out may equal a.
void pseudoInverse(double* a, int k, double* out, const SparseWork& w) {
    svd(a, k, k, k, w.svdW, w.svdU, k, w.svdV, k, w.svdWork);
    svdBackSubstitute(k, k, w.svdW, w.svdU, k, w.svdV, k, nullptr, k, k, out, k, w.tmp);
}

// Inverts a damped block matrix in place: closed form for 3x3 and 4x4 (false when the
// determinant is exactly zero), the pseudo-inverse otherwise (never fails).
bool invertBlock(double* v, std::size_t nb, const SparseWork& w) {
    if (nb == 3) {
        return invert3x3(v, v);
    }
    if (nb == 4) {
        return invert4x4(v, v);
    }
    if (nb > 0) {
        pseudoInverse(v, static_cast<int>(nb), v, w);
    }
    return true;
}

// Y = W V for one block: W na x nb, V nb x nb, Y na x nb, each product summed in index order.
void multiplyBlock(const double* W, const double* V, double* Y, std::size_t na, std::size_t nb) {
    for (std::size_t j = 0; j < na; ++j) {
        for (std::size_t k = 0; k < nb; ++k) {
            double s = 0;
            for (std::size_t l = 0; l < nb; ++l) {
                s += W[j * nb + l] * V[l * nb + k];
            }
            Y[j * nb + k] = s;
        }
    }
}

// Forward-difference Jacobian of the sparse problem at its current parameters into w.J; the
// residual callback's first non-zero code, else 0.
[[nodiscard]] int sparseDifferences(const SparseLMProblem& problem, const SparseWork& w) {
    const std::size_t na = problem.sharedCount, nb = problem.blockDof;
    const std::size_t ns = problem.blockStride, mr = problem.blockResidualCount;
    const std::size_t np = problem.blockCount;
    const std::size_t jacobianPerBlock = (na + nb) * mr;
    const double* const a = problem.shared;
    const double* const b = problem.blocks;
    int rc = problem.residuals(problem, a, b, w.base);
    if (rc != 0) {
        return rc;
    }
    if (na > 0) {
        std::memcpy(w.trialShared, a, na * sizeof(double));
    }
    for (std::size_t j = 0; j < na; ++j) {
        const double h = differenceStep(a[j]);
        w.trialShared[j] = a[j] + h;
        rc = problem.residuals(problem, w.trialShared, b, w.perturbed);
        w.trialShared[j] = a[j];
        if (rc != 0) {
            return rc;
        }
        for (std::size_t i = 0; i < np; ++i) {
            differenceColumn(w.J + i * jacobianPerBlock + j * mr, w.perturbed + i * mr,
                             w.base + i * mr, mr, h);
        }
    }
    if (np * ns > 0) {
        std::memcpy(w.trialBlocks, b, np * ns * sizeof(double));
    }
    for (std::size_t k = 0; k < nb; ++k) {
        // One evaluation moves coordinate k of every block: block i's values depend on block i
        // alone, so each block's column comes out of the same call.
        for (std::size_t i = 0; i < np; ++i) {
            w.hb[i] = differenceStep(b[i * ns + k]);
            w.trialBlocks[i * ns + k] = b[i * ns + k] + w.hb[i];
        }
        rc = problem.residuals(problem, a, w.trialBlocks, w.perturbed);
        for (std::size_t i = 0; i < np; ++i) {
            w.trialBlocks[i * ns + k] = b[i * ns + k];
        }
        if (rc != 0) {
            return rc;
        }
        for (std::size_t i = 0; i < np; ++i) {
            differenceColumn(w.J + i * jacobianPerBlock + (na + k) * mr, w.perturbed + i * mr,
                             w.base + i * mr, mr, w.hb[i]);
        }
    }
    return 0;
}

// Normal equations in arrow form from w.J and w.r: U (upper triangle) and ga for the shared
// parameters, per block V_i (full), W_i and gb_i.
void formArrowNormals(const SparseLMProblem& problem, const SparseWork& w) {
    const std::size_t na = problem.sharedCount, nb = problem.blockDof;
    const std::size_t mr = problem.blockResidualCount, np = problem.blockCount;
    const std::size_t jacobianPerBlock = (na + nb) * mr;
    std::fill(w.U, w.U + na * na, 0.0);
    std::fill(w.ga, w.ga + na, 0.0);
    for (std::size_t i = 0; i < np; ++i) {
        const double* A = w.J + i * jacobianPerBlock;  // na rows of mr
        const double* B = A + na * mr;                 // nb rows of mr
        const double* ri = w.r + i * mr;
        double* Vi = w.V + i * nb * nb;
        double* Wi = w.W + i * na * nb;
        double* gi = w.gb + i * nb;
        for (std::size_t j = 0; j < na; ++j) {
            const double* Aj = A + j * mr;
            for (std::size_t k = j; k < na; ++k) {
                w.U[j * na + k] += dot(Aj, A + k * mr, mr);
            }
            for (std::size_t k = 0; k < nb; ++k) {
                Wi[j * nb + k] = dot(Aj, B + k * mr, mr);
            }
            w.ga[j] += dot(Aj, ri, mr);
        }
        for (std::size_t k = 0; k < nb; ++k) {
            const double* Bk = B + k * mr;
            for (std::size_t l = k; l < nb; ++l) {
                const double s = dot(Bk, B + l * mr, mr);
                Vi[k * nb + l] = s;
                Vi[l * nb + k] = s;
            }
            gi[k] = dot(Bk, ri, mr);
        }
    }
}

// The shared step w.da of the damped system, through the Schur complement of the inverted damped
// blocks (kept in w.Vinv, with W_i V_i*^-1 in w.Y). False when a block or the reduced system is
// singular; blockFailure is set when a block was.
[[nodiscard]] bool solveSharedStep(const SparseLMProblem& problem, const SparseWork& w,
                                   double damping, bool& blockFailure) {
    const std::size_t na = problem.sharedCount, nb = problem.blockDof;
    const std::size_t np = problem.blockCount;
    for (std::size_t i = 0; i < np; ++i) {
        double* Vs = w.Vinv + i * nb * nb;
        std::memcpy(Vs, w.V + i * nb * nb, nb * nb * sizeof(double));
        for (std::size_t k = 0; k < nb; ++k) {
            Vs[k * nb + k] *= damping;
        }
        if (!invertBlock(Vs, nb, w)) {
            blockFailure = true;
            return false;
        }
    }
    std::memcpy(w.Us, w.U, na * na * sizeof(double));
    for (std::size_t j = 0; j < na; ++j) {
        w.Us[j * na + j] *= damping;
    }
    if (na > 0) {
        std::memcpy(w.rhs, w.ga, na * sizeof(double));
    }
    for (std::size_t i = 0; i < np; ++i) {
        const double* Wi = w.W + i * na * nb;
        const double* gi = w.gb + i * nb;
        double* Yi = w.Y + i * na * nb;
        multiplyBlock(Wi, w.Vinv + i * nb * nb, Yi, na, nb);
        for (std::size_t j = 0; j < na; ++j) {
            const double* Yj = Yi + j * nb;
            for (std::size_t k = j; k < na; ++k) {
                w.Us[j * na + k] -= dot(Yj, Wi + k * nb, nb);
            }
            w.rhs[j] -= dot(Yj, gi, nb);
        }
    }
    for (std::size_t j = 0; j < na; ++j) {
        for (std::size_t k = 0; k < j; ++k) {
            w.Us[j * na + k] = w.Us[k * na + j];
        }
    }
    return na == 0 || choleskySolve(w.Us, w.rhs, w.da, static_cast<int>(na));
}

// The step (w.da, w.db) of the system damped by `damping` (diagonals scaled by it): the shared
// step first, then each block's step db_i = V_i*^-1 (gb_i - W_i^T da). False when singular (see
// solveSharedStep).
[[nodiscard]] bool solveDampedStep(const SparseLMProblem& problem, const SparseWork& w,
                                   double damping, bool& blockFailure) {
    if (!solveSharedStep(problem, w, damping, blockFailure)) {
        return false;
    }
    const std::size_t na = problem.sharedCount, nb = problem.blockDof;
    for (std::size_t i = 0; i < problem.blockCount; ++i) {
        const double* Wi = w.W + i * na * nb;
        const double* Vs = w.Vinv + i * nb * nb;
        const double* gi = w.gb + i * nb;
        for (std::size_t k = 0; k < nb; ++k) {
            double s = gi[k];
            for (std::size_t j = 0; j < na; ++j) {
                s -= Wi[j * nb + k] * w.da[j];
            }
            w.tmp[k] = s;
        }
        double* dbi = w.db + i * nb;
        for (std::size_t k = 0; k < nb; ++k) {
            dbi[k] = dot(Vs + k * nb, w.tmp, nb);
        }
    }
    return true;
}

// The trial parameters of the step (w.da, w.db): through the problem's update when it has one,
// else added to the current values.
void formSparseTrial(const SparseLMProblem& problem, const SparseWork& w) {
    const double* const a = problem.shared;
    const double* const b = problem.blocks;
    if (problem.update) {
        problem.update(problem, w.trialShared, w.trialBlocks, a, b, w.da, w.db);
        return;
    }
    for (std::size_t j = 0; j < problem.sharedCount; ++j) {
        w.trialShared[j] = a[j] + w.da[j];
    }
    for (std::size_t t = 0; t < problem.blockCount * problem.blockDof; ++t) {
        w.trialBlocks[t] = b[t] + w.db[t];
    }
}

// Makes the trial parameters the current ones; returns the relative change
// sqrt(sum (new - old)^2 / sum old^2) over shared and block parameters.
double acceptSparseTrial(const SparseLMProblem& problem, const SparseWork& w) {
    const std::size_t na = problem.sharedCount;
    const std::size_t blockValues = problem.blockCount * problem.blockStride;
    double delta2 = 0, old2 = 0;
    accumulateChange(problem.shared, w.trialShared, na, delta2, old2);
    accumulateChange(problem.blocks, w.trialBlocks, blockValues, delta2, old2);
    const double change = std::sqrt(delta2 / old2);
    if (na > 0) {
        std::memcpy(problem.shared, w.trialShared, na * sizeof(double));
    }
    if (blockValues > 0) {
        std::memcpy(problem.blocks, w.trialBlocks, blockValues * sizeof(double));
    }
    return change;
}

// The shared parameters' covariance into problem.sharedCovariance: the pseudo-inverse of
// S = U - sum W_i V_i^-1 W_i^T, formed with the undamped blocks.
void sharedCovariance(const SparseLMProblem& problem, const SparseWork& w) {
    const std::size_t na = problem.sharedCount, nb = problem.blockDof;
    for (std::size_t j = 0; j < na; ++j) {
        for (std::size_t k = 0; k < na; ++k) {
            w.Us[j * na + k] = j <= k ? w.U[j * na + k] : w.U[k * na + j];
        }
    }
    for (std::size_t i = 0; i < problem.blockCount; ++i) {
        double* Vi = w.Vinv + i * nb * nb;
        std::memcpy(Vi, w.V + i * nb * nb, nb * nb * sizeof(double));
        if (nb > 0) {
            pseudoInverse(Vi, static_cast<int>(nb), Vi, w);
        }
        const double* Wi = w.W + i * na * nb;
        double* Yi = w.Y + i * na * nb;
        multiplyBlock(Wi, Vi, Yi, na, nb);
        for (std::size_t j = 0; j < na; ++j) {
            for (std::size_t k = 0; k < na; ++k) {
                w.Us[j * na + k] -= dot(Yi + j * nb, Wi + k * nb, nb);
            }
        }
    }
    if (na > 0) {
        pseudoInverse(w.Us, static_cast<int>(na), problem.sharedCovariance, w);
    }
}

}  // namespace

std::size_t levenbergMarquardtSparseWorkspaceSize(const SparseLMProblem& problem) {
    std::size_t doubles = 0;
    if (!sparseWorkDoubles(problem, doubles) || doubles > SIZE_MAX / sizeof(double)) {
        return 0;
    }
    return doubles * sizeof(double);
}

int levenbergMarquardtSparse(const SparseLMProblem& problem) {
    const std::size_t na = problem.sharedCount, nb = problem.blockDof;
    const std::size_t ns = problem.blockStride, mr = problem.blockResidualCount;
    const std::size_t np = problem.blockCount;
    const std::size_t nm = np * mr;
    // Refuse records that would make the driver index outside the caller's arrays.
    if (!problem.residuals || (na > 0 && !problem.shared) ||
        (np > 0 && ns > 0 && !problem.blocks) || (nm > 0 && !problem.observations) ||
        (!problem.update && ns != nb) || (!problem.jacobian && ns < nb) ||
        na > static_cast<std::size_t>(INT_MAX) || nb > static_cast<std::size_t>(INT_MAX)) {
        return 1;
    }
    std::size_t doubles = 0;
    if (!sparseWorkDoubles(problem, doubles) || doubles > SIZE_MAX / sizeof(double)) {
        return 1;
    }
    std::unique_ptr<double[]> owned;
    double* mem = static_cast<double*>(problem.workspace);
    if (!mem) {
        owned.reset(new (std::nothrow) double[std::max<std::size_t>(doubles, 1)]);
        if (!owned) {
            return 1;
        }
        mem = owned.get();
    }
    const SparseWork w = carveSparseWork(problem, mem);

    double* const a = problem.shared;
    double* const b = problem.blocks;
    const int verbosity = problem.verbosity;
    const double npDouble = static_cast<double>(np);

    int rc = problem.residuals(problem, a, b, w.r);
    if (rc != 0) {
        return rc;
    }
    double E = formResiduals(w.r, problem.observations, nm);
    const double E0 = E;
    traceStart(verbosity, E / npDouble, "LM sparse: ");

    double lambda = kInitialLambda;
    int attempts = 0;
    bool blockFailure = false;
    bool running = true;
    while (running) {
        rc =
            problem.jacobian ? problem.jacobian(problem, a, b, w.J) : sparseDifferences(problem, w);
        if (rc != 0) {
            return rc;
        }
        formArrowNormals(problem, w);

        // Attempts with this linearisation.
        for (;;) {
            blockFailure = false;
            if (solveDampedStep(problem, w, 1.0 + lambda, blockFailure)) {
                formSparseTrial(problem, w);
                rc = problem.residuals(problem, w.trialShared, w.trialBlocks, w.r);
                if (rc != 0) {
                    return rc;
                }
                const double E1 = formResiduals(w.r, problem.observations, nm);
                ++attempts;
                if (E1 < E) {
                    const double change = acceptSparseTrial(problem, w);
                    E = E1;
                    traceAccepted(verbosity, E / npDouble, change);
                    lambda /= kLambdaFactor;
                    if (attempts >= problem.maxIterations || !(change > problem.threshold)) {
                        running = false;
                    }
                    break;
                }
                if (verbosity >= 2) {
                    Trace() << "LM skip\n";
                } else if (verbosity == 1) {
                    Trace() << "-";
                }
            } else {
                ++attempts;
                if (verbosity >= 2) {
                    Trace() << "LM singlular\n";
                } else if (verbosity == 1) {
                    Trace() << "!";
                }
            }
            lambda *= kLambdaFactor;
            if (attempts >= problem.maxIterations) {
                running = false;
                break;
            }
        }
    }

    if (problem.sharedCovariance) {
        sharedCovariance(problem, w);
    }

    if (verbosity >= 2) {
        Trace() << "LM end, error " << E / npDouble << " per point\n";
        Trace() << "LM sparse: " << std::sqrt(E0 / npDouble) << " -> " << std::sqrt(E / npDouble)
                << "\n";
    } else if (verbosity == 1) {
        Trace() << " " << std::sqrt(E0 / npDouble) << " -> " << std::sqrt(E / npDouble) << "\n";
    }
    return blockFailure && attempts >= problem.maxIterations ? 2 : 0;
}

}  // namespace orb
