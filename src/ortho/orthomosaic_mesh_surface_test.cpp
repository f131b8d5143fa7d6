#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>

#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/model/chunk.h"
#include "document/model/region.h"
#include "foundation/exceptions.h"
#include "foundation/progress.h"
#include "foundation/testing/log_capture.h"
#include "ortho/orthoimage_block.h"
#include "ortho/orthoimage_renderer_dem.h"
#include "ortho/orthoimage_renderer_mesh.h"
#include "ortho/orthomosaic_builder.h"
#include "ortho/testing/dem_scene.h"
#include "ortho/testing/fiji_scene.h"

namespace orb {
namespace orthomosaic_mesh_surface_test {

using testing::DemScene;
using testing::FijiScene;

// The plane z = 0 over [x0, x1] x [y0, y1] as a model of n x n cells, normals up.
void installFlatModel(Frame& frame, double x0, double y0, double x1, double y1, int n) {
    auto mesh = std::make_shared<Mesh>();
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i) {
            Mesh::Vertex v;
            v.position = vector3<float>(static_cast<float>(x0 + (x1 - x0) * i / n),
                                        static_cast<float>(y0 + (y1 - y0) * j / n), 0.0f);
            mesh->vertices.push_back(v);
        }
    }
    const auto at = [n](int i, int j) { return static_cast<std::uint32_t>(j * (n + 1) + i); };
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            Mesh::Face a, b;
            a.v[0] = at(i, j), a.v[1] = at(i + 1, j), a.v[2] = at(i + 1, j + 1);
            b.v[0] = at(i, j), b.v[1] = at(i + 1, j + 1), b.v[2] = at(i, j + 1);
            mesh->faces.push_back(a);
            mesh->faces.push_back(b);
        }
    }
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh);
    frame.setModel(model);
}

// Flat ground seen by two nadir cameras (float photos of the rolling texture), held both as a
// DEM and as a model of the same plane.
struct FlatScene {
    DemScene scene{400, 300, 500};
    std::shared_ptr<Camera> a, b;
    FlatScene() {
        scene.setDem(240, 240, 0.25, -30, -30);
        installFlatModel(*scene.frame, -30, -30, 30, 30, 6);
        a = scene.addNadirCamera({-3, 2, 50});
        b = scene.addNadirCamera({6, -1, 55});
        scene.drawPhotoOf(*a);
        scene.drawPhotoOf(*b);
    }
    // A builder over the surface, 0.1 m pixels over [-20, 20] x [-15, 15], two levels.
    OrthomosaicBuilder builder(int surface, int projectionType) const {
        OrthomosaicBuilder out;
        out.settings.orthoSurface = surface;
        out.settings.projectionType = projectionType;
        out.settings.projectionCrs = CoordinateSystem("LOCAL");
        out.settings.projectionMatrix = Matrix4x4::identity();
        out.settings.region = {-20, -15, 20, 15};
        out.settings.resolution = 0.1;
        out.settings.levelCount = 2;
        testing::LogCapture quiet;
        out.initialize(scene.frame, ".", ProgressCallback());
        return out;
    }
};

struct Level0 {
    OrthoimageBlock::ImageInfo info;
    typed_image<float> pixels;
    typed_image<unsigned char> mask;
};

// Level 0 of every photo of the block, by camera key.
std::map<int, Level0> readLevel0(const std::string& path) {
    std::map<int, Level0> out;
    auto block = std::make_shared<OrthoimageBlock>();
    if (!block->load(path)) {
        ADD_FAILURE() << "can't load " << path;
        return out;
    }
    const auto reader = block->createReader();
    for (std::size_t i = 0; i < block->images.size(); ++i) {
        Level0 level;
        level.info = block->images[i];
        Image pixels, mask;
        const int index = static_cast<int>(i);
        if (!reader->openImage(index, 0) ||
            !reader->readRegion(0, 0, reader->width(), reader->height(), pixels) ||
            !reader->openMask(index, 0) ||
            !reader->readRegion(0, 0, reader->width(), reader->height(), mask)) {
            ADD_FAILURE() << "can't read photo " << level.info.id;
            continue;
        }
        level.pixels = typed_image<float>(pixels);
        level.mask = typed_image<unsigned char>(mask);
        out[level.info.id] = level;
    }
    return out;
}

TEST(OrthomosaicMeshSurface, InitialisesTheGridOverTheModel) {
    FlatScene s;
    const OrthomosaicBuilder mesh = s.builder(OrthomosaicBuilder::kMeshSurface, 0);
    ASSERT_TRUE(mesh.meshRenderer);
    EXPECT_FALSE(mesh.demRenderer);
    EXPECT_EQ(mesh.width, 400u);
    EXPECT_EQ(mesh.height, 300u);
    EXPECT_DOUBLE_EQ(mesh.topLeft.x, -20);
    EXPECT_DOUBLE_EQ(mesh.topLeft.y, 15);
    EXPECT_EQ(mesh.meshRenderer->dataType, 7);
    EXPECT_TRUE(mesh.outputCrs.isLocal());

    // The planar projection keeps its type and gets the local output system.
    const OrthomosaicBuilder planar = s.builder(OrthomosaicBuilder::kMeshSurface, 1);
    EXPECT_EQ(planar.settings.projectionType, 1);
    EXPECT_FALSE(planar.meshRenderer->useCrs);
    EXPECT_TRUE(planar.outputCrs.isLocal());

    // Without a region the whole model is the extent; the estimate alone needs no partition.
    OrthomosaicBuilder estimate;
    estimate.settings.orthoSurface = OrthomosaicBuilder::kMeshSurface;
    estimate.settings.projectionCrs = CoordinateSystem("LOCAL");
    const OrthomosaicBuilder::Extent e = estimate.createRenderer(s.scene.frame, ProgressCallback());
    EXPECT_NEAR(e[0], -30, 1e-4);
    EXPECT_NEAR(e[1], -30, 1e-4);
    EXPECT_NEAR(e[2], 30, 1e-4);
    EXPECT_NEAR(e[3], 30, 1e-4);
}

TEST(OrthomosaicMeshSurface, AModelLessFrameFailsOnTheMeshSurface) {
    DemScene scene;
    scene.setDem(40, 40, 0.5, -10, -10);
    scene.addNadirCamera({0, 0, 30});
    OrthomosaicBuilder builder;
    builder.settings.orthoSurface = OrthomosaicBuilder::kMeshSurface;
    builder.settings.projectionCrs = CoordinateSystem("LOCAL");
    builder.settings.resolution = 0.1;
    testing::LogCapture quiet;
    EXPECT_THROW(builder.initialize(scene.frame, ".", ProgressCallback()), null_model);
}

// The same flat ground on both surfaces gives the same orthophotos: same extents, same pixels
// where both cover, no shift between them (a half-pixel or datum difference between the two
// paths shows here as a shift or a mean difference).
// A chunk in its own metres under WGS 84 (references that placed nothing, a transform of its
// own): its model read as geocentric lies near the centre of the earth, where a pixel would span
// degrees. The mosaic is refused before a photo is rectified, saying why.
TEST(OrthomosaicMeshSurface, RefusesCellsThatAreNoGroundDistance) {
    FlatScene s;
    const CoordinateSystem wgs84("EPSG::4326");
    s.scene.chunk->setCrs(wgs84);
    ChunkTransform own;
    own.setMatrix(Matrix4x4::identity());
    s.scene.chunk->setTransform(own);
    OrthomosaicBuilder b;
    b.settings.orthoSurface = OrthomosaicBuilder::kMeshSurface;
    b.settings.projectionCrs = wgs84;
    b.settings.resolution = 0.1;
    testing::LogCapture log;
    try {
        b.initialize(s.scene.frame, ".", ProgressCallback());
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        const std::string said = e.what();
        EXPECT_EQ(said.rfind("orthomosaic of ", 0), 0u) << said;
        EXPECT_NE(said.find(" cells refused: its cells are no ground distance: "),
                  std::string::npos)
            << said;
    }
    EXPECT_EQ(log.out().find("generating"), std::string::npos) << log.out();
}

// A model across 180° E on the mesh surface: planned over the model's 60 m in one unbroken range
// of longitudes running on past 180 (not over every longitude, nor refused as such), and each
// camera's orthophoto, across 180, shows the ground under each of its pixels.
TEST(OrthomosaicMeshSurface, ASurveyAcrossTheAntimeridianKeepsOneUnbrokenMosaic) {
    FijiScene s;
    installFlatModel(*s.scene.frame, -10, -30, 50, 30, 6);
    OrthomosaicBuilder builder;
    builder.settings.orthoSurface = OrthomosaicBuilder::kMeshSurface;
    builder.settings.resolution = 0.1;
    builder.settings.levelCount = 2;
    {
        testing::LogCapture quiet;
        builder.initialize(s.scene.frame, ".", ProgressCallback());
    }
    ASSERT_TRUE(builder.meshRenderer);
    EXPECT_GT(builder.width, 550u);
    EXPECT_LT(builder.width, 650u);
    EXPECT_LT(builder.topLeft.x, 180);
    EXPECT_GT(builder.bottomRight.x, 180);
    EXPECT_LT(builder.bottomRight.x - builder.topLeft.x, 70 * FijiScene::kDegree);

    const std::string path = s.scene.folder / "fiji.zip";
    {
        testing::LogCapture quiet;
        builder.rectifyImages(s.scene.frame, {int(s.west->key), int(s.east->key)}, path,
                              ProgressCallback());
    }
    const std::map<int, Level0> got = readLevel0(path);
    ASSERT_EQ(got.size(), 2u);
    for (const auto& [key, level] : got) {
        SCOPED_TRACE("camera " + std::to_string(key));
        const OrthoimageBlock::ImageInfo& info = level.info;
        EXPECT_LT(info.left, 180);
        EXPECT_GT(info.right, 180);
        const std::size_t w = level.pixels.width, h = level.pixels.height;
        ASSERT_GT(w, 0u);
        ASSERT_GT(h, 0u);
        double sum = 0;
        std::size_t n = 0, rendered = 0, eastOf180 = 0;
        for (std::size_t r = 0; r < h; ++r) {
            for (std::size_t c = 0; c < w; ++c) {
                if (level.mask.at(c, r, 0) == 0) {
                    continue;
                }
                ++rendered;
                const double x = info.left + (c + 0.5) * (info.right - info.left) / w;
                const double y = info.top + (r + 0.5) * (info.bottom - info.top) / h;
                eastOf180 += x > 180;
                const vector3<double> onPlane = s.internalOf({x, y, 0});
                for (int ch = 0; ch < 3; ++ch) {
                    sum += std::abs(level.pixels.at(c, r, ch) -
                                    s.scene.texture(onPlane.x, onPlane.y, ch));
                    ++n;
                }
            }
        }
        // Each photo sees some 40 m by 30 m of the ground, a seventh of it or more past 180.
        EXPECT_GT(rendered, 0.8 * 300 * 300);
        EXPECT_GT(eastOf180, rendered / 10);
        ASSERT_GT(n, 0u);
        EXPECT_LT(sum / n, 0.01);
    }
}

// A model lying mostly east of 180° E (internal x 10 to 70: 10 m west of it to 50 m east), so
// that the mosaic's longitudes run about -180, and the survey's west camera standing west of 180
// (x 5, at 179.99986): its recorded centre is its nadir on the mosaic's side (-180.00014, not
// 179.99986, a turn away), and its render window, clamped at 1 cm pixels to twice its photo's
// larger side (800 pixels, 8 m), is kept around it, at the mosaic's west edge (x 10 to 18), where
// a centre a turn away put it at the far end of the photo's footprint (x 17 to 25). The east
// camera (x 35) is the control: its window is centred on it. Every pixel shows the ground under
// it.
TEST(OrthomosaicMeshSurface, ACameraWestOf180KeepsItsCentreAndWindowOnTheMosaicsSide) {
    FijiScene s;
    installFlatModel(*s.scene.frame, 10, -30, 70, 30, 6);
    OrthomosaicBuilder builder;
    builder.settings.orthoSurface = OrthomosaicBuilder::kMeshSurface;
    builder.settings.resolution = 0.01;
    builder.settings.levelCount = 1;
    {
        testing::LogCapture quiet;
        builder.initialize(s.scene.frame, ".", ProgressCallback());
    }
    const double metre = FijiScene::kDegree;
    ASSERT_TRUE(builder.meshRenderer);
    ASSERT_NEAR(builder.topLeft.x, -180 - 10 * metre, 0.05 * metre);
    ASSERT_NEAR(builder.bottomRight.x, -180 + 50 * metre, 0.05 * metre);

    const std::string path = s.scene.folder / "fiji-east.zip";
    {
        testing::LogCapture quiet;
        builder.rectifyImages(s.scene.frame, {int(s.west->key), int(s.east->key)}, path,
                              ProgressCallback());
    }
    const std::map<int, Level0> got = readLevel0(path);
    ASSERT_EQ(got.size(), 2u);
    struct Expected {
        const char* what;
        int key;
        double nadir;        // internal x of the camera
        double left, right;  // internal x of its window's edges
    };
    const Expected expected[] = {
        {"the west camera", int(s.west->key), 5, 10, 18},
        {"the east camera", int(s.east->key), 35, 31, 39},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.what);
        ASSERT_EQ(got.count(e.key), 1u);
        const Level0& level = got.at(e.key);
        const OrthoimageBlock::ImageInfo& info = level.info;
        EXPECT_NEAR(info.centerX, -180 + (e.nadir - 20) * metre, 0.01 * metre);
        EXPECT_NEAR(info.centerY, -17.5, 0.01 * metre);
        // The window's edges lie on the mosaic's grid, within a few of its pixels (the metre of
        // longitude is taken at 17.5 S) of where they should; a centre a turn away moves them 7 m.
        EXPECT_NEAR(info.left, -180 + (e.left - 20) * metre, 0.05 * metre);
        EXPECT_NEAR(info.right, -180 + (e.right - 20) * metre, 0.05 * metre);
        const std::size_t w = level.pixels.width, h = level.pixels.height;
        ASSERT_GT(w, 0u);
        ASSERT_GT(h, 0u);
        double sum = 0;
        std::size_t n = 0, rendered = 0;
        for (std::size_t r = 0; r < h; r += 7) {
            for (std::size_t c = 0; c < w; c += 7) {
                if (level.mask.at(c, r, 0) == 0) {
                    continue;
                }
                ++rendered;
                const double x = info.left + (c + 0.5) * (info.right - info.left) / w;
                const double y = info.top + (r + 0.5) * (info.bottom - info.top) / h;
                const vector3<double> onPlane = s.internalOf({x, y, 0});
                for (int ch = 0; ch < 3; ++ch) {
                    sum += std::abs(level.pixels.at(c, r, ch) -
                                    s.scene.texture(onPlane.x, onPlane.y, ch));
                    ++n;
                }
            }
        }
        // The window is 8 m by 8 m, all of it over the model and within the photo.
        EXPECT_GT(rendered, 0.9 * (w / 7) * (h / 7));
        ASSERT_GT(n, 0u);
        EXPECT_LT(sum / n, 0.01);
    }
}

TEST(OrthomosaicMeshSurface, FlatGroundGivesTheSameOrthophotoOnDemAndMesh) {
    FlatScene s;
    const OrthomosaicBuilder dem = s.builder(OrthomosaicBuilder::kElevationSurface, 0);
    const std::string demPath = s.scene.folder / "dem.zip";
    {
        testing::LogCapture quiet;
        dem.rectifyImages(s.scene.frame, {int(s.a->key), int(s.b->key)}, demPath,
                          ProgressCallback());
    }
    const std::map<int, Level0> truth = readLevel0(demPath);
    ASSERT_EQ(truth.size(), 2u);
    for (const int projectionType : {0, 1}) {
        SCOPED_TRACE("projection type " + std::to_string(projectionType));
        const OrthomosaicBuilder mesh = s.builder(OrthomosaicBuilder::kMeshSurface, projectionType);
        EXPECT_EQ(mesh.width, dem.width);
        EXPECT_EQ(mesh.height, dem.height);
        EXPECT_DOUBLE_EQ(mesh.topLeft.x, dem.topLeft.x);
        EXPECT_DOUBLE_EQ(mesh.topLeft.y, dem.topLeft.y);
        const std::string meshPath =
            s.scene.folder / ("mesh" + std::to_string(projectionType) + ".zip");
        {
            testing::LogCapture quiet;
            mesh.rectifyImages(s.scene.frame, {int(s.a->key), int(s.b->key)}, meshPath,
                               ProgressCallback());
        }
        const std::map<int, Level0> got = readLevel0(meshPath);
        ASSERT_EQ(got.size(), 2u);
        for (const auto& [key, d] : truth) {
            SCOPED_TRACE("camera " + std::to_string(key));
            const Level0& m = got.at(key);
            EXPECT_NEAR(m.info.centerX, d.info.centerX, 1e-6);
            EXPECT_NEAR(m.info.centerY, d.info.centerY, 1e-6);
            // The rasters start on the same grid pixel (at most one border pixel apart).
            const double dx = (m.info.left - d.info.left) / 0.1;
            const double dy = (m.info.top - d.info.top) / -0.1;
            EXPECT_NEAR(dx, std::round(dx), 1e-6);
            EXPECT_NEAR(dy, std::round(dy), 1e-6);
            ASSERT_LE(std::abs(dx), 8.5);
            ASSERT_LE(std::abs(dy), 8.5);
            const long ox = std::lround(dx), oy = std::lround(dy);
            // Differences against the DEM orthophoto's gradient: mean and first-order shift.
            double sum = 0, gg[3] = {0, 0, 0}, gr[2] = {0, 0};
            std::size_t n = 0;
            for (std::size_t r = 1; r + 1 < d.pixels.height; ++r) {
                for (std::size_t c = 1; c + 1 < d.pixels.width; ++c) {
                    const long mc = static_cast<long>(c) - ox, mr = static_cast<long>(r) - oy;
                    if (mc < 0 || mr < 0 || mc >= static_cast<long>(m.pixels.width) ||
                        mr >= static_cast<long>(m.pixels.height)) {
                        continue;
                    }
                    if (d.mask.at(c, r, 0) == 0 || d.mask.at(c - 1, r, 0) == 0 ||
                        d.mask.at(c + 1, r, 0) == 0 || d.mask.at(c, r - 1, 0) == 0 ||
                        d.mask.at(c, r + 1, 0) == 0 || m.mask.at(mc, mr, 0) == 0) {
                        continue;
                    }
                    for (int ch = 0; ch < 3; ++ch) {
                        const double residual = m.pixels.at(mc, mr, ch) - d.pixels.at(c, r, ch);
                        const double gx =
                            (d.pixels.at(c + 1, r, ch) - d.pixels.at(c - 1, r, ch)) / 2;
                        const double gy =
                            (d.pixels.at(c, r + 1, ch) - d.pixels.at(c, r - 1, ch)) / 2;
                        sum += std::abs(residual);
                        gg[0] += gx * gx, gg[1] += gx * gy, gg[2] += gy * gy;
                        gr[0] += gx * residual, gr[1] += gy * residual;
                        ++n;
                    }
                }
            }
            ASSERT_GT(n, 3u * 250 * 180);
            EXPECT_LT(sum / n, 0.002);
            const double det = gg[0] * gg[2] - gg[1] * gg[1];
            ASSERT_GT(det, 0);
            EXPECT_LT(std::abs((gg[2] * gr[0] - gg[1] * gr[1]) / det), 0.05);
            EXPECT_LT(std::abs((gg[0] * gr[1] - gg[1] * gr[0]) / det), 0.05);
        }
    }
}

}  // namespace orthomosaic_mesh_surface_test
}  // namespace orb
