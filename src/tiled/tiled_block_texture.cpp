// Texturing the cell meshes of a batch in one renderer pass and encoding each cell as a tile
// record of the tiled model file.

#include <algorithm>
#include <limits>
#include <set>
#include <sstream>
#include <stdexcept>

#include "document/components/image_codecs.h"
#include "document/components/mesh_model.h"
#include "document/components/texture.h"
#include "document/model/camera.h"
#include "formats/mesh/tls_meshes.h"
#include "foundation/elapsed.h"
#include "foundation/exceptions.h"
#include "foundation/log.h"
#include "foundation/parallel_for.h"
#include "image/core/channel_layout_of.h"
#include "image/core/convert.h"
#include "image/processing/hole_filling.h"
#include "texture/blend/texture_renderer.h"
#include "tiled/tiled_image_blocks.h"
#include "tiled/tiled_model_builder.h"

namespace orb {

// Merges the cell meshes of a batch into one mesh, paints their texture pages in one renderer
// pass, hands the pages back to the cells and encodes cells as tile records. appendMesh gives the
// pages of the merged mesh running numbers, and textureBlock keeps a list of them per mesh, which
// is how a painted page finds its cell again. Batch meshes go in before their neighbours, so the
// pages to paint are the lowest numbers. encodeTiles calls writeTile for each cell with a mesh.
// Texturing has to come before encoding, because writeTile drops the textures.
void TiledModelBuilder::appendMesh(MeshModel& combined, const MeshModel& mesh,
                                   std::vector<std::int32_t>& pages, std::int32_t& pageCounter) {
    Mesh& into = *combined.mesh();
    const Mesh& from = *mesh.mesh();
    // Vertex and texture-coordinate numbers of the combined mesh stay 32-bit: a batch that would
    // pass them is refused, never wrapped.
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    // Checked before anything is inserted, so a refused mesh leaves the combined one unchanged.
    if (into.vertices.size() + from.vertices.size() > kMax ||
        into.texVertices.size() + from.texVertices.size() > kMax) {
        throw std::runtime_error("Too many vertices in a texturing batch");
    }
    // Both offsets must be read before the inserts below change the sizes. With 4 vertices already
    // present, a face {0, 1, 2} becomes {4, 5, 6}.
    const auto V = static_cast<std::uint32_t>(into.vertices.size());
    const auto T = static_cast<std::uint32_t>(into.texVertices.size());
    // A mesh without texture faces claims no page numbers, since nothing in it could refer to
    // them.
    const std::int32_t Q =
        from.texFaces.empty() ? 0 : static_cast<std::int32_t>(from.textureCount());
    into.vertices.insert(into.vertices.end(), from.vertices.begin(), from.vertices.end());
    into.texVertices.insert(into.texVertices.end(), from.texVertices.begin(),
                            from.texVertices.end());
    if (from.faces.size() != from.texFaces.size()) {
        logOut() << "nfaces: " << static_cast<std::uint64_t>(from.faces.size())
                 << " ntexfaces: " << static_cast<std::uint64_t>(from.texFaces.size()) << std::endl;
    }
    for (Mesh::Face face : from.faces) {
        for (auto& v : face.v) {
            v += V;
        }
        into.faces.push_back(face);
    }
    for (Mesh::TexFace face : from.texFaces) {
        for (auto& t : face.t) {
            t += T;
        }
        // Pages are numbered per mesh: with two pages already taken, page 0 of this mesh becomes
        // page 2.
        face.page += pageCounter;
        into.texFaces.push_back(face);
    }
    // The position in the list is the mesh's own page number and the value is the combined one;
    // textureBlock relies on both.
    for (std::int32_t q = 0; q < Q; ++q) {
        pages.push_back(pageCounter + q);
    }
    // Advanced last, because the loops above need the number of this mesh's first page.
    pageCounter += Q;
}

void TiledModelBuilder::textureBlock(const std::vector<std::shared_ptr<MeshModel>>& meshes,
                                     const std::vector<std::shared_ptr<MeshModel>>& neighbours,
                                     const std::vector<std::shared_ptr<Camera>>& cameras,
                                     const std::shared_ptr<ImageSource>& source, int levelIndex,
                                     const ProgressCallback& progress) const {
    // One list per entry of `meshes`; it stays empty for a null mesh, which the loop at the end
    // then skips.
    std::vector<std::vector<std::int32_t>> pageLists(meshes.size());
    auto combined = std::make_shared<MeshModel>();
    logOut() << "initializing renderer... " << std::flush;
    auto start = internal::StageClock::now();
    std::int32_t counter = 0;
    for (std::size_t i = 0; i < meshes.size(); ++i) {
        if (meshes[i]) {
            appendMesh(*combined, *meshes[i], pageLists[i], counter);
        }
    }
    // Taken between the two loops: pages below this number belong to the batch, pages from it
    // upwards to neighbours, which join the combined mesh but are not requested for painting.
    const std::int32_t batchPages = counter;
    std::vector<std::int32_t> scratch;
    for (const auto& neighbour : neighbours) {
        if (neighbour) {
            appendMesh(*combined, *neighbour, scratch, counter);
        }
    }
    std::set<std::int32_t> pages;
    for (std::int32_t p = 0; p < batchPages; ++p) {
        pages.insert(p);
    }
    logOut() << "done in " << internal::secondsSince(start) << " sec" << std::endl;
    if (pages.empty()) {
        return;  // nothing of the batch has a page to paint
    }
    // Bounds the shift below: 1 << 30 is the largest power of two a 32-bit int holds.
    if (levelIndex < 0 || levelIndex > 30) {
        throw std::runtime_error("Invalid level index");
    }

    TextureRenderer renderer;
    renderer.blendingMode = MosaicBlending;
    renderer.fillHoles = true;
    // Level 0 uses a factor of 1, level 1 a factor of 2 and level 3 a factor of 8.
    renderer.downscale = 1 << levelIndex;
    renderer.setImageSource(source.get());
    progress.setStatus("Blending textures...");
    std::vector<const Camera*> list;
    for (const auto& camera : cameras) {
        if (camera) {
            list.push_back(camera.get());
        }
    }
    // The lower bound of 1 also keeps a negative setting from turning into a huge unsigned size.
    const auto side = static_cast<std::size_t>(std::max(settings.tileSize, 1));
    renderer.blend(combined.get(), list, pages, side, side, {0, 0, 1, 1}, progress);

    logOut() << "applying textures... " << std::flush;
    start = internal::StageClock::now();
    const auto format = static_cast<ImageFormat>(settings.textureFormat);
    ExceptionHolder holder;
    // Each task changes only the mesh at its own index, so no lock is taken; a mesh must therefore
    // not be listed twice.
    internal::parallelFor(meshes.size(), 1, internal::loopThreads(), [&](std::size_t i) {
        runCapturing(holder, [&] {
            const auto& mesh = meshes[i];
            if (!mesh || pageLists[i].empty()) {
                return;
            }
            (void)mesh->blockNotifications(true);  // the previous state is of no interest
            for (std::size_t p = 0; p < pageLists[i].size(); ++p) {
                const typed_image<float>* page =
                    renderer.page(static_cast<std::uint32_t>(pageLists[i][p]));
                if (page == nullptr) {
                    continue;
                }
                typed_image<unsigned char> bytes =
                    convertImageF32ToU8(*page, channelLayoutOf(*page));
                if (bytes.channels == 4) {
                    (void)fillTransparentRgba(bytes);  // false only for an image without pixels
                }
                auto texture = std::make_shared<Texture>();
                // A page that does not encode stays empty: its tile is written without an image.
                (void)encodeImage(texture->imageData, Image(bytes), format);
                // Here `p` is the mesh's own page number, while the renderer was asked by the
                // combined one.
                mesh->setTexture(p, texture);
            }
        });
    });
    // A failure captured in a task surfaces here, on the calling thread, once the loop is over.
    rethrowCaptured(holder);
    logOut() << "done in " << internal::secondsSince(start) << " sec" << std::endl;
}

// Encodes the mesh in memory and assigns `out` only on success. A block without a mesh returns
// false at once; otherwise the textures are dropped whether or not the encoding worked.
bool TiledModelBuilder::writeTile(ModelBlock& block, const CoordinateTransform& transform,
                                  std::string& out) const {
    if (!block.mesh) {
        return false;
    }
    bool ok = false;
    // The record counts faces' corners in 32 bits: a larger mesh is refused, never cut.
    if (block.mesh->faceCount() <= std::numeric_limits<std::uint32_t>::max() / 3) {
        MeshWriterTLS writer;
        writer.transform = &transform;
        writer.exportNormals = false;
        writer.exportColors = false;
        writer.exportTexture = true;
        writer.textureFormat = settings.textureFormat;
        std::ostringstream stream(std::ios::out | std::ios::binary);
        ok = writer.writeStream(block.mesh.get(), stream, ProgressCallback());
        if (ok) {
            out = std::move(stream).str();
        }
    }
    (void)block.mesh->blockNotifications(true);  // the previous state is of no interest
    block.mesh->clearTextures();
    return ok;
}

// Gives one string per cell, in the order of `cells`; a cell without a mesh keeps an empty one.
// Failures stay in `holder` and are not rethrown here, so the caller has to look at it.
void TiledModelBuilder::encodeTiles(std::vector<ModelBlock>& blocks, std::uint64_t nx,
                                    std::uint64_t ny,
                                    const std::vector<std::array<std::uint64_t, 3>>& cells,
                                    std::vector<std::string>& out, ExceptionHolder& holder) const {
    out.assign(cells.size(), std::string());
    internal::parallelFor(cells.size(), 1, internal::loopThreads(), [&](std::size_t k) {
        runCapturing(holder, [&] {
            const auto& [x, y, z] = cells[k];
            // Blocks are stored with x running fastest: in a 2 x 2 x 1 grid, cell (1, 1, 0) is
            // block (0 * 2 + 1) * 2 + 1 = 3.
            ModelBlock& block = blocks[static_cast<std::size_t>((z * ny + y) * nx + x)];
            if (!block.mesh) {
                return;
            }
            const CoordinateTransform transform(matrix);
            if (!writeTile(block, transform, out[k])) {
                throw std::runtime_error("Can't compress tile");
            }
        });
    });
}

}  // namespace orb
