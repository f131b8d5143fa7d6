// A change a script makes to a metadata map the project stores reaches the next save to the
// project's own file: each owner's map is kept in a description or archive of its own (the
// chunk's, a frame's, a component's), and an in-place save writes only those marked changed.
// Sensors keep no map, and the shapes archive stores none; the archive form (.orz) has no place
// for elevation models and orthomosaics.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dem/elevation.h"
#include "dem/elevation_tiles.h"
#include "dense/storage/dense_cloud.h"
#include "document/components/depth_maps.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "foundation/progress.h"
#include "foundation/testing/test_scratch_directory.h"
#include "ortho/orthomosaic.h"
#include "ortho/orthomosaic_tiles.h"
#include "project/loading/project_file.h"
#include "project/loading/workspace.h"
#include "project/saving/project_archive_writer.h"
#include "scripting/document/testing/script_checks.h"

namespace orb {
namespace meta_save_test {

// A chunk with a camera of two planes and their photos, two markers and a scale bar, tie points,
// depth maps, a dense cloud and a model, and with `rasters` a DEM and an orthomosaic whose tiles
// lie in `folder`.
std::shared_ptr<Workspace> makeProject(const std::string& folder, bool rasters) {
    auto w = std::make_shared<Workspace>();
    auto chunk = Chunk::create();
    EXPECT_TRUE(w->insertChunkWithKey(0, chunk));
    const auto sensor = chunk->addSensor();
    sensor->setPlaneCount(2);  // two bands, each plane's photo stored apart
    for (int plane = 0; plane < 2; ++plane) {
        sensor->setType(Calibration::frame, plane);
        sensor->setSize(4, 3, plane);
    }
    const auto camera = chunk->addCamera();
    camera->setSensor(sensor);
    const auto frame = chunk->addFrame();
    for (int plane = 0; plane < 2; ++plane) {
        auto photo = Photo::create();
        photo->setPath(folder + "/IMG_1_" + std::to_string(plane + 1) + ".jpg");
        frame->cameraByKey(camera->key)->setPhoto(photo, plane);
    }
    chunk->addMarkerScalebar(chunk->addMarker(), chunk->addMarker());

    auto cloud = std::make_shared<PointCloud>();
    auto tracks = std::make_shared<PointCloud::Tracks>();
    tracks->elements.resize(1);
    auto points = std::make_shared<PointCloud::Points>();
    PointCloud::Point point;
    point.coord[3] = 1;
    point.flags = PointCloud::Point::kValid;
    points->elements.push_back(point);
    cloud->setTracks(tracks);
    cloud->setPoints(points);
    frame->setPointCloud(cloud);

    auto depthMaps = std::make_shared<DepthMaps>();
    auto depth = std::make_shared<DepthMap>();
    depth->calibration.width = 4;
    depth->calibration.height = 3;
    depth->setImage(typed_image<float>(4, 3, 1));
    depthMaps->setDepthMap(camera->key, depth);
    frame->setDepthMaps(depthMaps);
    frame->setDenseCloud(std::make_shared<DenseCloud>());

    auto mesh = std::make_shared<Mesh>();
    for (const auto& position : {vector3<float>{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}) {
        Mesh::Vertex v;
        v.position = position;
        mesh->vertices.push_back(v);
    }
    Mesh::Face face;
    face.v = {0, 1, 2};
    mesh->faces.push_back(face);
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh);
    frame->setModel(model);
    if (!rasters) {
        return w;
    }

    constexpr int kSize = 4;
    auto dem = std::make_shared<Elevation>();
    dem->setSize(kSize, kSize);
    dem->setTileSize(kSize, kSize);
    dem->setLevelCount(1);
    dem->setExtent({0, double(kSize)}, {double(kSize), 0});
    const std::string tilePath = folder + "/dem-0-0.tif";
    writeTilePyramid(tilePath, *dem, 0, 0, typed_image<float>(kSize, kSize, 1), true);
    dem->addTile({0, 0, tilePath});
    frame->setElevation(dem);

    auto mosaic = std::make_shared<Orthomosaic>();
    mosaic->setSize(kSize, kSize);
    mosaic->setTileSize(kSize, kSize);
    mosaic->setLevelCount(1);
    mosaic->setExtent({0, double(kSize)}, {double(kSize), 0});
    mosaic->setDataType(static_cast<int>(ImageDataType::U8));
    mosaic->setChannelLayout(ChannelLayout(ChannelLayout::kRGB));
    const Orthomosaic::Tile tile{0, 0, folder + "/ortho-0-0.tif", folder + "/ortho-0-0-p.tif"};
    mosaic->addTile(tile);
    typed_image<unsigned char> image(kSize, kSize, 3);
    typed_image<unsigned char> mask(kSize, kSize, 1);
    for (int r = 0; r < kSize; ++r) {
        for (int c = 0; c < kSize; ++c) {
            mask.at(c, r, 0) = 255;
        }
    }
    std::string error;
    EXPECT_TRUE(writeTileImage(*mosaic, tile, {{Image(image), mask}}, error)) << error;
    typed_image<unsigned int> keys(kSize, kSize, 1);
    EXPECT_TRUE(writePartitionFile(*mosaic, tile, keys, error)) << error;
    frame->setOrthomosaic(mosaic);
    return w;
}

// Per owner, on a project opened from its file: a key set, then removed, each followed by a save
// without a path; a document opened anew from the file reads the change, and each plane of the
// camera still holds its own photo (the second plane's map travels with that plane's photo).
TEST(MetaSave, AScriptsChangeOfEveryOwnersMapReachesTheNextSaveInPlace) {
    testing::registerProjectSupport();
    ScratchDirectory dir;
    const std::string orx = dir / "site.orx";
    const std::string orz = dir / "site.orz";
    for (const char* name : {"IMG_1_1.jpg", "IMG_1_2.jpg"}) {
        (void)dir.write(name, "not decoded here");
    }
    {
        const SaveFailures failures;
        ASSERT_NE(makeProject(dir.path(), true)->saveAll(orx, ProgressCallback()), nullptr)
            << failures.message();
    }
    ProjectArchiveWriter writer;
    ASSERT_TRUE(writer.save(*makeProject(dir.path(), false), orz, ProgressCallback()))
        << writer.error();
    ORB_EXPECT_SCRIPT("paths = ['" + orx + "', '" + orz + R"(']
import os
import Orbisculp

owners = [
    ('document', lambda d: d.meta),
    ('chunk', lambda d: d.chunk.meta),
    ('camera', lambda d: d.chunk.cameras[0].meta),
    ('photo', lambda d: d.chunk.cameras[0].photo.meta),
    ('photo of plane 1', lambda d: d.chunk.cameras[0].planes[1].photo.meta),
    ('marker', lambda d: d.chunk.markers[0].meta),
    ('scale bar', lambda d: d.chunk.scalebars[0].meta),
    ('tie points', lambda d: d.chunk.point_cloud.meta),
    ('depth maps', lambda d: d.chunk.depth_maps.meta),
    ('dense cloud', lambda d: d.chunk.dense_cloud.meta),
    ('model', lambda d: d.chunk.model.meta),
    ('DEM', lambda d: d.chunk.elevation.meta),
    ('orthomosaic', lambda d: d.chunk.orthomosaic.meta),
]
failures = []
for path in paths:
    d = Orbisculp.Document()
    assert d.open(path) is True
    for name, meta in owners:
        if path.endswith('.orz') and name in ('DEM', 'orthomosaic'):
            continue
        key = 'note/' + name
        for value in ('set by a script', None):
            if value is None:
                del meta(d)[key]
            else:
                meta(d)[key] = value
            if d.save() is not True:
                failures.append('%s (%s): the save failed' % (name, path))
            again = Orbisculp.Document()
            assert again.open(path) is True
            if meta(again)[key] != value:
                failures.append('%s (%s): the file holds %r, not %r'
                                % (name, path, meta(again)[key], value))
            photos = [os.path.basename(p.photo.path) for p in again.chunk.cameras[0].planes]
            if photos != ['IMG_1_1.jpg', 'IMG_1_2.jpg']:
                failures.append('%s (%s): the planes hold %r' % (name, path, photos))
assert not failures, '\n'.join(failures)
)");
}

}  // namespace meta_save_test
}  // namespace orb
