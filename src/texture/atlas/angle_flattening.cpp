// Angle-based flattening: the planar angles of every corner first, then coordinates from them
// (uvFromAngles). Angle 3f + k is the corner of face f at its vertex v[k]; it is the own angle of
// v[k], the next angle of v[k - 1] and the previous angle of v[k + 1].
#include "texture/atlas/chart_flattening.h"
#include "texture/atlas/internal/chart_loops.h"
#include "texture/atlas/internal/pattern_cholesky.h"
#include "texture/atlas/internal/vertex_order.h"
#include "texture/atlas/sparse_least_squares.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <optional>

namespace orb::geom {
namespace {

constexpr double kDegree = std::numbers::pi / 180.0;
// Indices per block of the loops shared out among the atlas's threads: large enough that a block
// takes far longer than handing it over.
constexpr std::size_t kBlock = 4096;

// Border flags, corner counts and interior numbering of a chart's vertices.
struct AngleLayout {
    std::size_t faces = 0;
    std::vector<std::int64_t> interior;        // interior number of each vertex, -1 on the border
    std::vector<std::int64_t> interiorVertex;  // vertex of each interior number
    std::vector<std::int32_t> cornerCount;

    explicit AngleLayout(const Chart& chart)
        : faces(chart.faces.size()),
          interior(chart.vertices.size(), 0),
          cornerCount(chart.vertices.size(), 0) {
        for (const ChartFace& face : chart.faces) {
            for (int e = 0; e < 3; ++e) {
                ++cornerCount[face.v[e]];
                if (face.adj[e] < 0) {
                    interior[face.v[e]] = interior[face.v[(e + 1) % 3]] = -1;
                }
            }
        }
        for (std::size_t i = 0; i < interior.size(); ++i) {
            if (interior[i] == 0) {
                interior[i] = std::int64_t(interiorVertex.size());
                interiorVertex.push_back(std::int64_t(i));
            }
        }
    }
    std::size_t interiorCount() const { return interiorVertex.size(); }
    // The vertices whose own, next and previous angle corner i is.
    std::uint32_t own(const Chart& chart, std::size_t i) const {
        return chart.faces[i / 3].v[i % 3];
    }
    std::uint32_t nextOf(const Chart& chart, std::size_t i) const {
        return chart.faces[i / 3].v[(i + 2) % 3];
    }
    std::uint32_t previousOf(const Chart& chart, std::size_t i) const {
        return chart.faces[i / 3].v[(i + 1) % 3];
    }
};

// The corner angles of the model; a corner with a vanishing edge gets 2 pi over its vertex's
// number of corners.
std::vector<double> modelAngles(const Chart& chart, const AngleLayout& layout) {
    std::vector<double> angles(3 * chart.faces.size());
    for (std::size_t i = 0; i < angles.size(); ++i) {
        const ChartFace& face = chart.faces[i / 3];
        const int k = int(i % 3);
        const vector3<float> p = position(chart.vertices[face.v[k]]);
        const vector3<double> a(position(chart.vertices[face.v[(k + 1) % 3]]) - p);
        const vector3<double> b(position(chart.vertices[face.v[(k + 2) % 3]]) - p);
        const double lengths = std::sqrt(a.norm2() * b.norm2());
        angles[i] = lengths > 1e-10 ? std::acos(std::clamp(a.dot(b) / lengths, -1.0, 1.0))
                                    : 2.0 * std::numbers::pi / layout.cornerCount[face.v[k]];
    }
    return angles;
}

// Scales the angles of every interior vertex to sum to 2 pi (a vertex whose angles sum to zero
// gets 2 pi over its corner count).
void scaleInteriorAngles(const Chart& chart, const AngleLayout& layout,
                         std::vector<double>& angles) {
    std::vector<double> sums(layout.interior.size(), 0.0);
    for (std::size_t i = 0; i < angles.size(); ++i) {
        sums[layout.own(chart, i)] += angles[i];
    }
    for (std::size_t i = 0; i < angles.size(); ++i) {
        const std::uint32_t vertex = layout.own(chart, i);
        if (layout.interior[vertex] >= 0) {
            angles[i] = sums[vertex] > 0.0 ? angles[i] * 2.0 * std::numbers::pi / sums[vertex]
                                           : 2.0 * std::numbers::pi / layout.cornerCount[vertex];
        }
    }
}

// Products of the sines of every interior vertex's next (plus) and previous (minus) angles.
void sineProducts(const Chart& chart, const AngleLayout& layout, const std::vector<double>& alpha,
                  std::vector<double>& plus, std::vector<double>& minus) {
    plus.assign(layout.interiorCount(), 1.0);
    minus.assign(layout.interiorCount(), 1.0);
    std::vector<double> sines(alpha.size());
    internal::chartLoop(alpha.size(), kBlock, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            sines[i] = std::sin(alpha[i]);
        }
    });
    // The products in angle order, as one pass over the angles takes them.
    for (std::size_t i = 0; i < alpha.size(); ++i) {
        const std::int64_t n = layout.interior[layout.nextOf(chart, i)];
        const std::int64_t p = layout.interior[layout.previousOf(chart, i)];
        if (n >= 0) {
            plus[n] *= sines[i];
        }
        if (p >= 0) {
            minus[p] *= sines[i];
        }
    }
}

// Newton state of the angle-based flattening.
struct AbfState {
    std::vector<double> beta, weight, alpha;
    std::vector<double> lambdaTriangle, lambdaRest;  // F, then 2 Vint (planarity, wheel)
};

// The negated gradient of the Lagrangian: bAlpha per angle, bLambda per constraint (triangles,
// then planarity and wheel rows).
void abfGradient(const Chart& chart, const AngleLayout& layout, const AbfState& s,
                 const std::vector<double>& plus, const std::vector<double>& minus,
                 std::vector<double>& bAlpha, std::vector<double>& bLambda) {
    const std::size_t vint = layout.interiorCount(), faces = layout.faces;
    bAlpha.assign(s.alpha.size(), 0.0);
    bLambda.assign(faces + 2 * vint, 0.0);
    for (std::size_t f = 0; f < faces; ++f) {
        bLambda[f] = std::numbers::pi - (s.alpha[3 * f] + s.alpha[3 * f + 1] + s.alpha[3 * f + 2]);
    }
    for (std::size_t v = 0; v < vint; ++v) {
        bLambda[faces + v] = 2.0 * std::numbers::pi;
        bLambda[faces + vint + v] = minus[v] - plus[v];
    }
    internal::chartLoop(s.alpha.size(), kBlock, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const double cot = std::cos(s.alpha[i]) / std::sin(s.alpha[i]);
            double g = -2.0 * s.weight[i] * (s.alpha[i] - s.beta[i]) - s.lambdaTriangle[i / 3];
            if (const std::int64_t o = layout.interior[layout.own(chart, i)]; o >= 0) {
                g -= s.lambdaRest[o];
            }
            if (const std::int64_t n = layout.interior[layout.nextOf(chart, i)]; n >= 0) {
                g -= s.lambdaRest[vint + n] * plus[n] * cot;
            }
            if (const std::int64_t p = layout.interior[layout.previousOf(chart, i)]; p >= 0) {
                g += s.lambdaRest[vint + p] * minus[p] * cot;
            }
            bAlpha[i] = g;
        }
    });
    for (std::size_t i = 0; i < s.alpha.size(); ++i) {
        if (const std::int64_t o = layout.interior[layout.own(chart, i)]; o >= 0) {
            bLambda[faces + o] -= s.alpha[i];
        }
    }
}

// M with every column j scaled by scale[j].
SparseMatrix scaledColumns(const SparseMatrix& M, const std::vector<double>& scale) {
    SparseMatrix out(M.rows(), M.columns());
    for (std::uint64_t r = 0; r < M.rows(); ++r) {
        SparseRow row = M.row(r);
        for (SparseEntry& entry : row) {
            entry.value *= scale[entry.column];
        }
        (void)out.setRow(r, row.data(), row.size());  // r lies within out
    }
    return out;
}

// Compressed rows of a fixed pattern, with the same entries listed by column: a matrix whose
// values change at every Newton step while its pattern stays.
struct FixedRows {
    std::vector<std::int32_t> start{0};  // entries of row r: [start[r], start[r + 1])
    std::vector<std::int32_t> column;
    std::vector<double> value;
    std::vector<std::int32_t> byColumnStart;  // entries of column c, in ascending row order
    std::vector<std::int32_t> byColumnEntry;
    std::vector<std::int32_t> byColumnRow;

    std::size_t rows() const { return start.size() - 1; }

    void listColumns(std::size_t columns) {
        byColumnStart.assign(columns + 1, 0);
        for (const std::int32_t c : column) {
            ++byColumnStart[std::size_t(c) + 1];
        }
        for (std::size_t c = 0; c < columns; ++c) {
            byColumnStart[c + 1] += byColumnStart[c];
        }
        std::vector<std::int32_t> next(byColumnStart.begin(), byColumnStart.end() - 1);
        byColumnEntry.resize(column.size());
        byColumnRow.resize(column.size());
        for (std::size_t r = 0; r < rows(); ++r) {
            for (std::int32_t k = start[r]; k < start[r + 1]; ++k) {
                const std::int32_t slot = next[std::size_t(column[std::size_t(k)])]++;
                byColumnEntry[std::size_t(slot)] = k;
                byColumnRow[std::size_t(slot)] = std::int32_t(r);
            }
        }
    }

    // Adds the products of row j of M = (this with columns scaled, values `scaled`) with every
    // row c >= j into accumulator[c], in the order of row j's entries: the entries of M Mt on and
    // above the diagonal, summed as a row-by-row product of M with its transpose sums them.
    void gramRow(std::size_t j, const std::vector<double>& scaled,
                 std::vector<double>& accumulator) const {
        for (std::int32_t k = start[j]; k < start[j + 1]; ++k) {
            const double a = scaled[std::size_t(k)];
            const auto c = std::size_t(column[std::size_t(k)]);
            for (std::int32_t t = byColumnStart[c]; t < byColumnStart[c + 1]; ++t) {
                const auto other = std::size_t(byColumnRow[std::size_t(t)]);
                if (other >= j) {
                    accumulator[other] += a * scaled[std::size_t(byColumnEntry[std::size_t(t)])];
                }
            }
        }
    }

    // Marks the columns c >= j that gramRow reaches from row j.
    template <class Mark>
    void gramRowPattern(std::size_t j, Mark mark) const {
        for (std::int32_t k = start[j]; k < start[j + 1]; ++k) {
            const auto c = std::size_t(column[std::size_t(k)]);
            for (std::int32_t t = byColumnStart[c]; t < byColumnStart[c + 1]; ++t) {
                if (std::size_t(byColumnRow[std::size_t(t)]) >= j) {
                    mark(std::size_t(byColumnRow[std::size_t(t)]));
                }
            }
        }
    }
};

// The Newton system of one chart, whose pattern is the same at every step and is therefore
// built (with the symbolic factorisation of its Schur complement) once: the constraint rows J2
// over the angles (planarity rows, then wheel rows: 1 on own angles, plus[v] cot a on next
// angles and -minus[v] cot a on previous angles), the same rows J* summed per face, and the lower
// triangle of -N = J2 L^-1 J2t - J* L*^-1 J*t.
class AbfSystem {
  public:
    // `ranks`: the chart's vertex ranks (internal::vertexRanks), which order the factorisation's
    // unknowns; empty lets CHOLMOD order them.
    AbfSystem(const Chart& chart, const AngleLayout& layout,
              const std::vector<std::uint32_t>& ranks);

    // Sets the values of J2 for the angles alpha and the sine products.
    void setConstraints(const std::vector<double>& alpha, const std::vector<double>& plus,
                        const std::vector<double>& minus);
    // One Newton step by the Schur complement: the triangle block is diagonal and inverted
    // directly, only the 2 Vint x 2 Vint matrix N is factorised. N is negative definite, so the
    // equivalent system -N dl2 = -r is the one handed to the Cholesky solve.
    bool step(const AbfState& s, const std::vector<double>& bAlpha,
              const std::vector<double>& bLambda, std::vector<double>& dAlpha,
              std::vector<double>& dTriangle, std::vector<double>& dRest);

  private:
    void buildPattern();
    void fillNegN(const std::vector<double>& root, const std::vector<double>& starRoot);

    std::size_t faces_ = 0, angles_ = 0, rest_ = 0;
    FixedRows j2_, star_;
    // Per angle its J2 entries as own, next and previous angle, -1 for a border vertex.
    std::vector<std::int32_t> ownEntry_, nextEntry_, previousEntry_;
    std::vector<std::int64_t> nextVertex_, previousVertex_;  // interior numbers, -1 on the border
    std::vector<std::int32_t> starOfJ2_;                     // the J* entry each J2 entry sums into
    // -N's lower triangle in compressed columns (column j lists rows >= j ascending), with where
    // each entry comes from: bit 1 the J2 product, bit 2 the J* product.
    std::vector<std::int32_t> nStart_, nRow_;
    std::vector<unsigned char> nSource_;
    std::vector<double> nValue_, scaled_, starScaled_;
    std::vector<std::int32_t> order_;  // the unknowns (planarity, then wheel rows) by rank
    internal::PatternCholesky cholesky_;
    bool patternReady_ = false;
};

AbfSystem::AbfSystem(const Chart& chart, const AngleLayout& layout,
                     const std::vector<std::uint32_t>& ranks)
    : faces_(layout.faces), angles_(3 * layout.faces), rest_(2 * layout.interiorCount()) {
    const std::size_t vint = layout.interiorCount();
    // A vertex's planarity and wheel rows side by side at its rank.
    order_ = internal::orderByRanks(
        ranks, rest_, [&](std::size_t k) { return std::size_t(layout.interiorVertex[k % vint]); });
    // Rows of each angle's entries, counted then placed in ascending angle order per row.
    std::vector<std::int32_t> counts(rest_ + 1, 0);
    std::vector<std::int64_t> rowOwn(angles_), rowNext(angles_), rowPrevious(angles_);
    nextVertex_.resize(angles_);
    previousVertex_.resize(angles_);
    for (std::size_t i = 0; i < angles_; ++i) {
        const std::int64_t o = layout.interior[layout.own(chart, i)];
        const std::int64_t n = layout.interior[layout.nextOf(chart, i)];
        const std::int64_t p = layout.interior[layout.previousOf(chart, i)];
        nextVertex_[i] = n;
        previousVertex_[i] = p;
        rowOwn[i] = o;
        rowNext[i] = n >= 0 ? std::int64_t(vint) + n : -1;
        // A face naming one vertex twice has its next and previous angle in one row: one entry.
        rowPrevious[i] = p >= 0 && p != n ? std::int64_t(vint) + p : -1;
        for (const std::int64_t r : {rowOwn[i], rowNext[i], rowPrevious[i]}) {
            if (r >= 0) {
                ++counts[std::size_t(r) + 1];
            }
        }
    }
    for (std::size_t r = 0; r < rest_; ++r) {
        counts[r + 1] += counts[r];
    }
    j2_.start = counts;
    j2_.column.resize(std::size_t(counts[rest_]));
    std::vector<std::int32_t> next(counts.begin(), counts.end() - 1);
    ownEntry_.assign(angles_, -1);
    nextEntry_.assign(angles_, -1);
    previousEntry_.assign(angles_, -1);
    for (std::size_t i = 0; i < angles_; ++i) {
        auto place = [&](std::int64_t r, std::int32_t& entry) {
            if (r >= 0) {
                entry = next[std::size_t(r)]++;
                j2_.column[std::size_t(entry)] = std::int32_t(i);
            }
        };
        place(rowOwn[i], ownEntry_[i]);
        place(rowNext[i], nextEntry_[i]);
        place(rowPrevious[i], previousEntry_[i]);
        if (previousVertex_[i] >= 0 && rowPrevious[i] < 0) {
            previousEntry_[i] = nextEntry_[i];
        }
    }
    j2_.value.assign(j2_.column.size(), 0.0);
    j2_.listColumns(angles_);
    // J*: the faces of each row in the order the row first reaches them.
    starOfJ2_.resize(j2_.column.size());
    std::vector<std::int32_t> slot(faces_, -1);
    for (std::size_t r = 0; r < rest_; ++r) {
        const auto first = std::int32_t(star_.column.size());
        for (std::int32_t k = j2_.start[r]; k < j2_.start[r + 1]; ++k) {
            const std::int32_t face = j2_.column[std::size_t(k)] / 3;
            if (slot[std::size_t(face)] < first) {
                slot[std::size_t(face)] = std::int32_t(star_.column.size());
                star_.column.push_back(face);
            }
            starOfJ2_[std::size_t(k)] = slot[std::size_t(face)];
        }
        star_.start.push_back(std::int32_t(star_.column.size()));
    }
    star_.value.assign(star_.column.size(), 0.0);
    star_.listColumns(faces_);
    scaled_.resize(j2_.column.size());
    starScaled_.resize(star_.column.size());
    buildPattern();
}

void AbfSystem::buildPattern() {
    // Rows in blocks, each block's entries kept apart and joined in row order.
    constexpr std::size_t kRowsPerBlock = kBlock / 4;
    const std::size_t blocks = (rest_ + kRowsPerBlock - 1) / kRowsPerBlock;
    std::vector<std::vector<std::int32_t>> blockRows(blocks), blockCounts(blocks);
    std::vector<std::vector<unsigned char>> blockSources(blocks);
    internal::chartLoop(rest_, kRowsPerBlock, [&](std::size_t begin, std::size_t end) {
        // Which products reach each column, all zero between rows.
        thread_local std::vector<unsigned char> source;
        thread_local std::vector<std::int32_t> reached;
        if (source.size() < rest_) {
            source.resize(rest_, 0);
        }
        const std::size_t block = begin / kRowsPerBlock;
        try {
            for (std::size_t j = begin; j < end; ++j) {
                reached.clear();
                auto mark = [&](unsigned char bit) {
                    return [&, bit](std::size_t c) {
                        if (source[c] == 0) {
                            reached.push_back(std::int32_t(c));
                        }
                        source[c] |= bit;
                    };
                };
                j2_.gramRowPattern(j, mark(1));
                star_.gramRowPattern(j, mark(2));
                std::sort(reached.begin(), reached.end());
                for (const std::int32_t c : reached) {
                    blockRows[block].push_back(c);
                    blockSources[block].push_back(source[std::size_t(c)]);
                    source[std::size_t(c)] = 0;
                }
                blockCounts[block].push_back(std::int32_t(reached.size()));
            }
        } catch (...) {
            std::fill(source.begin(), source.end(), 0);  // a failed allocation left marks
            throw;
        }
    });
    nStart_.assign(1, 0);
    nStart_.reserve(rest_ + 1);
    for (std::size_t block = 0; block < blocks; ++block) {
        nRow_.insert(nRow_.end(), blockRows[block].begin(), blockRows[block].end());
        nSource_.insert(nSource_.end(), blockSources[block].begin(), blockSources[block].end());
        for (const std::int32_t count : blockCounts[block]) {
            nStart_.push_back(nStart_.back() + count);
        }
    }
    nValue_.assign(nRow_.size(), 0.0);
}

void AbfSystem::setConstraints(const std::vector<double>& alpha, const std::vector<double>& plus,
                               const std::vector<double>& minus) {
    // Every entry of J2 lies in the column of one angle, so the angles fill theirs apart.
    internal::chartLoop(angles_, kBlock, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            for (const std::int32_t e : {ownEntry_[i], nextEntry_[i], previousEntry_[i]}) {
                if (e >= 0) {
                    j2_.value[std::size_t(e)] = 0.0;
                }
            }
            const double cot = std::cos(alpha[i]) / std::sin(alpha[i]);
            if (ownEntry_[i] >= 0) {
                j2_.value[std::size_t(ownEntry_[i])] += 1.0;
            }
            if (nextEntry_[i] >= 0) {
                j2_.value[std::size_t(nextEntry_[i])] += plus[std::size_t(nextVertex_[i])] * cot;
            }
            if (previousEntry_[i] >= 0) {
                j2_.value[std::size_t(previousEntry_[i])] +=
                    -minus[std::size_t(previousVertex_[i])] * cot;
            }
        }
    });
}

void AbfSystem::fillNegN(const std::vector<double>& root, const std::vector<double>& starRoot) {
    internal::chartLoop(scaled_.size(), kBlock, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            scaled_[k] = j2_.value[k] * root[std::size_t(j2_.column[k])];
        }
    });
    internal::chartLoop(starScaled_.size(), kBlock, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            starScaled_[k] = star_.value[k] * starRoot[std::size_t(star_.column[k])];
        }
    });
    // Each row on its own, its products summed in one fixed order whoever computes it.
    internal::chartLoop(rest_, kBlock / 4, [&](std::size_t begin, std::size_t end) {
        // Accumulators by column, all zero between rows (each row clears what it reached).
        thread_local std::vector<double> fromJ2, fromStar;
        if (fromJ2.size() < rest_) {
            fromJ2.resize(rest_, 0.0);
            fromStar.resize(rest_, 0.0);
        }
        for (std::size_t j = begin; j < end; ++j) {
            j2_.gramRow(j, scaled_, fromJ2);
            star_.gramRow(j, starScaled_, fromStar);
            for (std::int32_t e = nStart_[j]; e < nStart_[j + 1]; ++e) {
                const auto c = std::size_t(nRow_[std::size_t(e)]);
                const unsigned char source = nSource_[std::size_t(e)];
                nValue_[std::size_t(e)] = source == 3   ? fromJ2[c] - fromStar[c]
                                          : source == 1 ? fromJ2[c]
                                                        : -fromStar[c];
                fromJ2[c] = fromStar[c] = 0.0;
            }
        }
    });
}

bool AbfSystem::step(const AbfState& s, const std::vector<double>& bAlpha,
                     const std::vector<double>& bLambda, std::vector<double>& dAlpha,
                     std::vector<double>& dTriangle, std::vector<double>& dRest) {
    // Every loop below writes per angle, face or row its own results, each summed in the order
    // of one pass over the matrices' rows, so sharing the loops out changes no bit.
    std::vector<double> inverse(angles_), root(angles_);  // 1 / 2w and its root
    internal::chartLoop(angles_, kBlock, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            inverse[i] = 1.0 / (2.0 * s.weight[i]);
            root[i] = std::sqrt(inverse[i]);
        }
    });
    std::vector<double> lambdaStar(faces_, 0.0), b1(faces_, 0.0), b2(rest_, 0.0);
    internal::chartLoop(faces_, kBlock, [&](std::size_t begin, std::size_t end) {
        for (std::size_t f = begin; f < end; ++f) {
            for (std::size_t k = 0; k < 3; ++k) {
                lambdaStar[f] += inverse[3 * f + k];
                b1[f] += inverse[3 * f + k] * bAlpha[3 * f + k];
            }
            b1[f] -= bLambda[f];
        }
    });
    // The J* entries of a row sum the J2 entries of the same row.
    internal::chartLoop(rest_, kBlock / 4, [&](std::size_t begin, std::size_t end) {
        for (std::size_t r = begin; r < end; ++r) {
            std::fill(star_.value.begin() + star_.start[r],
                      star_.value.begin() + star_.start[r + 1], 0.0);
            for (std::int32_t k = j2_.start[r]; k < j2_.start[r + 1]; ++k) {
                const auto angle = std::size_t(j2_.column[std::size_t(k)]);
                const double v = j2_.value[std::size_t(k)] * inverse[angle];
                star_.value[std::size_t(starOfJ2_[std::size_t(k)])] += v;
                b2[r] += v * bAlpha[angle];
            }
            b2[r] -= bLambda[faces_ + r];
        }
    });
    dRest.assign(rest_, 0.0);
    if (rest_ > 0) {
        std::vector<double> starRoot(faces_), starInverse(faces_);
        internal::chartLoop(faces_, kBlock, [&](std::size_t begin, std::size_t end) {
            for (std::size_t f = begin; f < end; ++f) {
                starInverse[f] = 1.0 / lambdaStar[f];
                starRoot[f] = std::sqrt(starInverse[f]);
            }
        });
        fillNegN(root, starRoot);
        std::vector<double> negR(rest_, 0.0);
        internal::chartLoop(rest_, kBlock / 4, [&](std::size_t begin, std::size_t end) {
            for (std::size_t r = begin; r < end; ++r) {
                for (std::int32_t k = star_.start[r]; k < star_.start[r + 1]; ++k) {
                    const auto face = std::size_t(star_.column[std::size_t(k)]);
                    negR[r] -= star_.value[std::size_t(k)] * starInverse[face] * b1[face];
                }
                negR[r] += b2[r];
            }
        });
        if (!patternReady_) {
            if (!cholesky_.analyze(nStart_, nRow_, order_)) {
                return false;
            }
            patternReady_ = true;
        }
        if (!cholesky_.solve(nValue_, negR, dRest)) {
            return false;
        }
    }
    // Per face and per angle, the rows' terms gathered by column in ascending row order: the
    // order in which a pass over the rows subtracts them.
    dTriangle.resize(faces_);
    internal::chartLoop(faces_, kBlock, [&](std::size_t begin, std::size_t end) {
        for (std::size_t f = begin; f < end; ++f) {
            double t = b1[f];
            for (std::int32_t c = star_.byColumnStart[f]; c < star_.byColumnStart[f + 1]; ++c) {
                t -= star_.value[std::size_t(star_.byColumnEntry[std::size_t(c)])] *
                     dRest[std::size_t(star_.byColumnRow[std::size_t(c)])];
            }
            dTriangle[f] = t / lambdaStar[f];
        }
    });
    dAlpha.resize(angles_);
    internal::chartLoop(angles_, kBlock, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            double t = bAlpha[i] - dTriangle[i / 3];
            for (std::int32_t c = j2_.byColumnStart[i]; c < j2_.byColumnStart[i + 1]; ++c) {
                t -= j2_.value[std::size_t(j2_.byColumnEntry[std::size_t(c)])] *
                     dRest[std::size_t(j2_.byColumnRow[std::size_t(c)])];
            }
            dAlpha[i] = t * inverse[i];
        }
    });
    return true;
}

double sumAbs(const std::vector<double>& values, double scale = 1.0) {
    double sum = 0.0;
    for (double v : values) {
        sum += std::fabs(scale * v);
    }
    return sum;
}

// Target angles: model angles of at least 1 degree, interior vertices scaled to 2 pi, all clamped
// to [3, 175] degrees.
std::vector<double> abfTargets(const Chart& chart, const AngleLayout& layout) {
    std::vector<double> beta = modelAngles(chart, layout);
    for (double& angle : beta) {
        angle = std::max(angle, kDegree);
    }
    scaleInteriorAngles(chart, layout, beta);
    for (double& angle : beta) {
        angle = std::clamp(angle, 3.0 * kDegree, 175.0 * kDegree);
    }
    return beta;
}

}  // namespace

bool flattenABF(Chart& chart, std::int32_t a, std::int32_t b) {
    constexpr int kMaxSteps = 10;
    constexpr double kMaxGradient = 1e18, kMaxStep = 1e15, kMinAngle = 1e-4;
    const AngleLayout layout(chart);
    AbfState s;
    s.beta = abfTargets(chart, layout);
    s.alpha = s.beta;
    s.weight.resize(s.beta.size());
    for (std::size_t i = 0; i < s.beta.size(); ++i) {
        s.weight[i] = 1.0 / (s.beta[i] * s.beta[i]);
    }
    s.lambdaTriangle.assign(layout.faces, 0.0);
    s.lambdaRest.assign(2 * layout.interiorCount(), 0.0);
    std::vector<double> plus, minus, bAlpha, bLambda, dAlpha, dTriangle, dRest;
    std::optional<AbfSystem> system;  // built at the first step that needs it
    for (int step = 0; step < kMaxSteps; ++step) {
        sineProducts(chart, layout, s.alpha, plus, minus);
        abfGradient(chart, layout, s, plus, minus, bAlpha, bLambda);
        const double g = sumAbs(bAlpha) + sumAbs(bLambda);
        if (!std::isfinite(g) || g > kMaxGradient) {
            return false;
        }
        if (g <= 1.0) {
            break;
        }
        if (!system) {
            system.emplace(chart, layout, internal::vertexRanks(chart));
        }
        system->setConstraints(s.alpha, plus, minus);
        if (!system->step(s, bAlpha, bLambda, dAlpha, dTriangle, dRest)) {
            return false;
        }
        double length = 1.0;
        for (std::size_t i = 0; i < s.alpha.size(); ++i) {
            if (s.alpha[i] + dAlpha[i] < kMinAngle) {
                s.weight[i] *= 1.2;
                length = std::min(length, -0.5 * (s.alpha[i] - kMinAngle) / dAlpha[i]);
            } else if (s.alpha[i] + dAlpha[i] > std::numbers::pi - kMinAngle) {
                s.weight[i] *= 1.2;
            }
        }
        for (std::size_t i = 0; i < s.alpha.size(); ++i) {
            s.alpha[i] += length * dAlpha[i];
        }
        for (std::size_t f = 0; f < dTriangle.size(); ++f) {
            s.lambdaTriangle[f] += length * dTriangle[f];
        }
        for (std::size_t r = 0; r < dRest.size(); ++r) {
            s.lambdaRest[r] += length * dRest[r];
        }
        const double total =
            sumAbs(dAlpha, length) + sumAbs(dTriangle, length) + sumAbs(dRest, length);
        if (!std::isfinite(total) || total > kMaxStep) {
            return false;
        }
        if (total <= 1.0) {
            break;
        }
    }
    return uvFromAngles(chart, a, b, s.alpha);
}

bool flattenLinearABF(Chart& chart, std::int32_t a, std::int32_t b) {
    const AngleLayout layout(chart);
    std::vector<double> alpha = modelAngles(chart, layout);
    if (chart.faces.empty()) {
        return uvFromAngles(chart, a, b, alpha);
    }
    scaleInteriorAngles(chart, layout, alpha);
    for (std::size_t i = 0; i < alpha.size(); ++i) {
        if (layout.interior[layout.own(chart, i)] >= 0) {
            alpha[i] = std::clamp(alpha[i], 2.0 * kDegree, 178.0 * kDegree);
        }
    }
    // Rows: planarity, triangle, wheel.
    const std::size_t vint = layout.interiorCount(), faces = layout.faces;
    SparseMatrix G(2 * vint + faces, alpha.size());
    std::vector<double> rhs(2 * vint + faces, 0.0);
    for (std::size_t v = 0; v < vint; ++v) {
        rhs[v] = 2.0 * std::numbers::pi;
    }
    for (std::size_t i = 0; i < alpha.size(); ++i) {
        const auto column = std::int32_t(i);
        const double cot = std::cos(alpha[i]) / std::sin(alpha[i]);
        const double logSin = std::log(std::sin(alpha[i]));
        if (const std::int64_t o = layout.interior[layout.own(chart, i)]; o >= 0) {
            G.add(std::int32_t(o), column, 1.0);
            rhs[o] -= alpha[i];
        }
        G.add(std::int32_t(vint + i / 3), column, 1.0);
        if (const std::int64_t n = layout.interior[layout.nextOf(chart, i)]; n >= 0) {
            G.add(std::int32_t(vint + faces + n), column, cot);
            rhs[vint + faces + n] -= logSin;
        }
        if (const std::int64_t p = layout.interior[layout.previousOf(chart, i)]; p >= 0) {
            G.add(std::int32_t(vint + faces + p), column, -cot);
            rhs[vint + faces + p] += logSin;
        }
    }
    for (std::size_t f = 0; f < faces; ++f) {
        rhs[vint + f] = std::numbers::pi - (alpha[3 * f] + alpha[3 * f + 1] + alpha[3 * f + 2]);
    }
    // A = G diag(alpha): the least-norm x of A x = rhs is the correction of least relative size.
    SparseMatrix A = scaledColumns(G, alpha);
    A.sortRows();
    SparseMatrix At, AAt;
    transpose(A, At);
    multiplyByTranspose(A, At, AAt);
    std::vector<double> y(rhs.size(), 0.0), x;
    if (!solveCholesky(AAt, y, rhs, false)) {
        return false;
    }
    At.multiply(y, x);
    for (std::size_t i = 0; i < alpha.size(); ++i) {
        if (!std::isfinite(x[i])) {
            return false;
        }
        alpha[i] *= 1.0 + x[i];
    }
    return uvFromAngles(chart, a, b, alpha);
}

}  // namespace orb::geom
