/*
 * Builds a DEM tile by tile from a height function, writing each tile to a file, and sets up a
 * chunk whose frame holds that DEM and an empty shapes component. A test usually makes the DEM
 * first, hands it to makeMeasureScene, then adds shapes to the scene. Setup that cannot go on
 * throws std::runtime_error.
 */
#include "dialogs/settings/testing/measure_dem.h"

#include <stdexcept>

#include "dem/elevation.h"
#include "dem/elevation_tiles.h"
#include "document/components/shapes.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/typed_image.h"

namespace orb::testing {

CoordinateSystem localMetres() {
    CoordinateSystem crs;
    if (!crs.init("LOCAL")) {
        throw std::runtime_error("LOCAL system unknown");
    }
    return crs;
}

std::shared_ptr<Elevation> makeMeasureDem(const std::string& folder, const MeasureDemSpec& spec,
                                          const CellHeight& heightOf) {
    auto dem = std::make_shared<Elevation>();
    dem->setCoordinateSystem(spec.crs.isValid() ? spec.crs : localMetres());
    // Size, tile size and extent are set before the loop, which asks the DEM itself for each
    // tile's footprint.
    dem->setSize(spec.width, spec.height);
    dem->setTileSize(256, 256);
    dem->setLevelCount(1);
    dem->setExtent(spec.topLeft, spec.bottomRight);
    // Rounds up so that a partial last tile counts: 600 cells give (600 + 255) / 256 = 3 tiles,
    // and 512 give 2.
    const std::uint64_t tilesX = (spec.width + 255) / 256, tilesY = (spec.height + 255) / 256;
    for (std::uint64_t ty = 0; ty < tilesY; ++ty) {
        for (std::uint64_t tx = 0; tx < tilesX; ++tx) {
            // A gap is neither written nor added, so the DEM holds no entry for it.
            if (spec.missingTiles.count({tx, ty}) != 0) {
                continue;
            }
            std::uint64_t x0, y0, x1, y1;
            if (!dem->tileFootprint({tx, ty, ""}, x0, y0, x1, y1)) {
                throw std::runtime_error("bad tile");
            }
            typed_image<float> part(x1 - x0, y1 - y0, 1);
            for (std::uint64_t r = y0; r < y1; ++r) {
                for (std::uint64_t c = x0; c < x1; ++c) {
                    // `heightOf` gets the cell of the whole DEM, the image the cell within its
                    // tile: in a tile starting at column 256, column 300 is stored at 44.
                    part.at(c - x0, r - y0, 0) = heightOf(c, r);
                }
            }
            const std::string path =
                folder + "/tile-" + std::to_string(tx) + "-" + std::to_string(ty) + ".tif";
            writeTilePyramid(path, *dem, tx, ty, part, true);
            dem->addTile({tx, ty, path});
        }
    }
    return dem;
}

MeasureScene makeMeasureScene(const std::shared_ptr<Elevation>& dem, const CoordinateSystem& crs) {
    MeasureScene scene;
    scene.chunk = Chunk::create();
    // Adds a frame only if the new chunk came without one, so front() below has something to
    // return.
    if (scene.chunk->frameCount() == 0) {
        scene.chunk->addFrame();
    }
    scene.frame = scene.chunk->frames().front();
    if (dem) {
        scene.frame->setElevation(dem);
    }
    scene.shapes = std::make_shared<Shapes>();
    scene.shapes->setCrs(crs);
    scene.frame->setShapes(scene.shapes);
    return scene;
}

std::shared_ptr<Shape> addMeasureShape(Shapes& shapes, int type,
                                       const std::vector<vector3<double>>& vertices) {
    std::shared_ptr<Shape> shape = shapes.addShape();
    // The int is cast unchecked, so it must be the value of a Shape::Type enumerator.
    shape->type = static_cast<Shape::Type>(type);
    shape->setVertices(vertices);
    shape->has_z = true;
    return shape;
}

}  // namespace orb::testing
