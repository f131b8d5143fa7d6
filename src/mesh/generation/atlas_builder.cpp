/*
 * Maps a whole mesh onto texture pages by handing it to the chart packer as one chart and copying
 * the result back. The build method configures the packer, feeds it the chart and ends in
 * packAndWrite, which packs, writes the charts and then marks the mesh. The `source` index in each
 * chart face links packed faces to mesh faces throughout. New texture lists are collected aside
 * and moved into the mesh last, so an early false or exception leaves the old ones in place.
 */
#include "mesh/generation/atlas_builder.h"

#include <cmath>
#include <limits>

#include "document/components/mesh_model.h"
#include "foundation/parallel_for.h"
#include "foundation/progress.h"
#include "mesh/generation/internal/atlas_mapping.h"
#include "texture/atlas/chart_flattening.h"

namespace orb {

void ProgressAtlas::progress(int percent) {
    progress_.setProgress(double(percent));
}

void ProgressAtlas::message(const std::string& text) {
    progress_.setStatus(text.c_str());
}

namespace internal {

// For a number outside 0 to 3 the packer's method stays as it was, so the result must be checked
// before packing.
bool setFlattening(geom::ChartPacker& packer, std::int32_t parameterizer) {
    switch (parameterizer) {
        case 0:
            packer.method = geom::LSCM;
            return true;
        case 1:
            packer.method = geom::ABF;
            return true;
        case 2:
            packer.method = geom::LinearABF;
            return true;
        case 3:
            packer.method = geom::None;
            return true;
        default:
            return false;
    }
}

// Takes the limits from the class constants, not from a record's fields; page count, scale and
// resolution are left as the packer has them.
void setFixedPacking(geom::ChartPacker& packer) {
    packer.maxOverlap = AtlasBuilder::kFixedMaxOverlap;
    packer.maxScaling = AtlasBuilder::kFixedMaxScaling;
    packer.minFillRatio = AtlasBuilder::kFixedMinFillRatio;
    packer.verbose = false;
}

// Call once both lists are in the mesh, so that the recount sees the new ones.
void textureListsReplaced(MeshModel& model, Mesh& mesh) {
    mesh.modified = true;
    model.updateStatistics();
}

bool packAndWrite(geom::ChartPacker& packer, MeshModel& model, Mesh& mesh) {
    if (!packer.buildAtlas() || !AtlasBuilder::writeCharts(packer, mesh)) {
        return false;
    }
    textureListsReplaced(model, mesh);
    return true;
}

}  // namespace internal

geom::ChartPtr chartFromMesh(const Mesh& mesh) {
    auto chart = std::make_shared<geom::Chart>();
    chart->vertices.resize(mesh.vertices.size());
    for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
        const vector3<float>& p = mesh.vertices[i].position;
        chart->vertices[i] = {p.x, p.y, p.z, 0.0f, 0.0f};
    }
    chart->faces.resize(mesh.faces.size());
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        geom::ChartFace& face = chart->faces[f];
        face.source = std::int32_t(f);
        for (int k = 0; k < 3; ++k) {
            // Chart vertex i is mesh vertex i, so corners carry over unchanged and unchecked; in
            // build, addCharts refuses the bad ones.
            face.v[k] = mesh.faces[f].v[k];
        }
    }
    return chart;
}

// Example: five vertices, faces {0, 1, 2} and {2, 3, 4}, flags {0, 1}, keep true. Vertices 2, 3
// and 4 are marked and renumbered 0, 1, 2, so the part has three vertices and the face {0, 1, 2},
// still with its old `source`.
geom::ChartPtr chartSubset(const geom::Chart& chart, const std::vector<std::uint8_t>& flags,
                           bool keep) {
    auto part = std::make_shared<geom::Chart>();
    // Vertices a kept face uses; faces naming a vertex out of range keep it so that the packer
    // refuses them instead of this function reading past the list.
    constexpr std::uint32_t kUnused = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> renumber(chart.vertices.size(), kUnused);
    for (std::size_t f = 0; f < chart.faces.size(); ++f) {
        if ((flags[f] != 0) != keep) {
            continue;
        }
        part->faces.push_back(chart.faces[f]);
        for (std::uint32_t v : chart.faces[f].v) {
            if (v < renumber.size()) {
                // Zero is only a mark here; the next loop replaces it with the final number.
                renumber[v] = 0;
            }
        }
    }
    for (std::size_t v = 0; v < chart.vertices.size(); ++v) {
        if (renumber[v] != kUnused) {
            renumber[v] = std::uint32_t(part->vertices.size());
            part->vertices.push_back(chart.vertices[v]);
        }
    }
    // One past the last vertex, so it stays invalid in the new chart. From here on `renumber` is
    // only read and each index writes its own face, which lets the loop run in parallel.
    const auto outOfRange = std::uint32_t(part->vertices.size());
    internal::parallelForEach(part->faces.size(), [&](std::size_t f) {
        for (std::uint32_t& v : part->faces[f].v) {
            v = v < renumber.size() ? renumber[v] : outOfRange;
        }
    });
    return part;
}

bool AtlasBuilder::writeCharts(const geom::ChartPacker& packer, Mesh& mesh) {
    const std::size_t faceCount = mesh.faces.size();
    std::vector<Mesh::TexFace> texFaces(faceCount);
    std::vector<std::uint8_t> written(faceCount, 0);
    std::vector<Mesh::TexVertex> texVertices;
    std::size_t vertexTotal = 0;
    for (const geom::ChartPtr& chart : packer.finished) {
        vertexTotal += chart->vertices.size();
    }
    // Checked before any offset is narrowed to 32 bits below.
    if (vertexTotal > std::numeric_limits<std::uint32_t>::max()) {
        return false;
    }
    texVertices.reserve(vertexTotal);
    std::size_t facesWritten = 0;
    for (const geom::ChartPtr& chart : packer.finished) {
        // Taken before this chart's vertices are appended: with two charts of three vertices the
        // offsets are 0 and 3, and corner 1 of the second becomes 4.
        const auto offset = std::uint32_t(texVertices.size());
        for (const geom::ChartFace& face : chart->faces) {
            if (face.source < 0) {
                continue;  // hole fillers and skirts exist only in the chart
            }
            const auto s = std::size_t(face.source);
            if (s >= faceCount || written[s] != 0) {
                return false;
            }
            written[s] = 1;
            ++facesWritten;
            for (int k = 0; k < 3; ++k) {
                if (face.v[k] >= chart->vertices.size()) {
                    return false;
                }
                texFaces[s].t[k] = face.v[k] + offset;
            }
            texFaces[s].page = chart->page;
        }
        // Appends vertices used by filler faces too, because the offsets count on the chart's
        // complete list.
        for (const geom::ChartVertex& vertex : chart->vertices) {
            texVertices.push_back({vertex.u, vertex.v});
        }
    }
    // Repeats were refused above, so equal counts mean that no face is missing.
    if (facesWritten != faceCount) {
        return false;
    }
    mesh.texFaces = std::move(texFaces);
    mesh.texVertices = std::move(texVertices);
    return true;
}

bool AtlasBuilder::build(MeshModel& model, const ProgressCallback& progress) const {
    ProgressAtlas logger(progress);
    geom::ChartPacker packer;
    packer.logger = &logger;
    if (!internal::setFlattening(packer, parameterizer)) {
        return false;
    }
    packer.maxOverlap = maxOverlap;
    packer.maxScaling = maxScaling;
    packer.minFillRatio = minFillRatio;
    packer.verbose = verbose;
    packer.pageCount = pageCount;
    // NaN and infinity are treated like 0 or less: the packer derives the scale.
    packer.texelScale = std::isfinite(atlasScale) && atlasScale > 0.0 ? atlasScale : 0.0;
    packer.resolution = packingResolution;

    const std::shared_ptr<Mesh> mesh = model.mesh();
    if (!packer.addCharts(chartFromMesh(*mesh))) {
        return false;  // a face names a vertex out of range or one vertex twice
    }
    return internal::packAndWrite(packer, model, *mesh);
}

}  // namespace orb
