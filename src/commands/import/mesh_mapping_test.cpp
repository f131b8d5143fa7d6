// The UV mapping analysis and its viewer: the pages' views and figures on a small textured mesh,
// a uniform page drawn at the mean's colour, bad indices and pages left out or refused, and the
// viewer's page and view switching with its drawn image.

#include "commands/import/mesh_mapping.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <limits>

#include "commands/import/mesh_mapping_dialog.h"
#include "commands/import/testing/import_test_support.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/colour_ramp.h"
#include "foundation/exceptions.h"
#include "gui/models/testing/gui_test_support.h"

namespace orb {
namespace mesh_mapping_test {

struct Triangle {
    std::array<vector3<float>, 3> corners;
    std::array<std::array<float, 2>, 3> uv;
    std::int32_t page;
};

// A model in a chunk's frame whose triangles have their own vertices and texture coordinates.
struct MappedModel {
    explicit MappedModel(const std::vector<Triangle>& triangles) {
        auto mesh = std::make_shared<Mesh>();
        for (const Triangle& t : triangles) {
            const auto base = static_cast<std::uint32_t>(mesh->vertices.size());
            Mesh::Face face;
            Mesh::TexFace tex;
            for (int k = 0; k < 3; ++k) {
                Mesh::Vertex v;
                v.position = t.corners[static_cast<std::size_t>(k)];
                v.color = {200, 100, 50};
                mesh->vertices.push_back(v);
                mesh->texVertices.push_back(
                    {t.uv[static_cast<std::size_t>(k)][0], t.uv[static_cast<std::size_t>(k)][1]});
                face.v[static_cast<std::size_t>(k)] = base + static_cast<std::uint32_t>(k);
                tex.t[static_cast<std::size_t>(k)] = base + static_cast<std::uint32_t>(k);
            }
            tex.page = t.page;
            mesh->faces.push_back(face);
            mesh->texFaces.push_back(tex);
        }
        model->setMesh(mesh);
        model->updateStatistics();
        chunk->addFrame()->setModel(model);
    }
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<MeshModel> model = std::make_shared<MeshModel>();
};

std::array<std::uint8_t, 3> pixelAt(const QImage& image, int x, int y) {
    const std::uint8_t* p = image.constScanLine(y) + 3 * x;
    return {p[0], p[1], p[2]};
}

std::array<std::uint8_t, 3> rgbOf(std::uint32_t packed) {
    return {static_cast<std::uint8_t>(packed & 0xFF), static_cast<std::uint8_t>(packed >> 8),
            static_cast<std::uint8_t>(packed >> 16)};
}

// Two triangles of page 0: a unit one mapped to the page's lower left quarter, and a larger one
// mapped to a small corner of the upper right; page 2 one triangle, page 1 none.
std::vector<Triangle> twoPages() {
    return {
        {{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}, {{{0, 0}, {0.5f, 0}, {0, 0.5f}}}, 0},
        {{{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}}, {{{0.75f, 0.75f}, {1, 0.75f}, {0.75f, 1}}}, 0},
        {{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}, {{{0, 0}, {1, 0}, {0, 1}}}, 2},
    };
}

TEST(UIMeshMapping, ViewsAndFiguresOfEachPage) {
    MappedModel scene(twoPages());
    UIMeshMapping mapping(scene.model.get());
    ASSERT_TRUE(mapping.hasUV());
    mapping.analyze(ProgressCallback());
    ASSERT_EQ(mapping.colorPages.size(), 3);
    ASSERT_EQ(mapping.fillRatios.size(), 3u);
    // Page 0 covers 1/8 + 1/32 of the page, nothing twice.
    EXPECT_NEAR(mapping.fillRatios[0], 1.0 / 8 + 1.0 / 32, 2e-3);
    EXPECT_EQ(mapping.overlapRatios[0], 0.0);
    // Texture per surface: 0.125 / 0.5 = 0.25 and 0.03125 / 8 = 0.0039; the mean is their sums'.
    const double mean = (0.125 + 0.03125) / (0.5 + 8.0);
    EXPECT_NEAR(mapping.maxScalings[0], 0.25 / mean, 1e-4);
    EXPECT_NEAR(mapping.minScalings[0], 0.00390625 / mean, 1e-4);
    const QImage& color = mapping.colorPages[0];
    EXPECT_EQ(color.format(), QImage::Format_RGB888);
    EXPECT_EQ(color.width(), UIMeshMapping::kPageSize);
    // Inside the first triangle (u 0.1, v 0.1): the vertex colour; outside: white.
    EXPECT_EQ(pixelAt(color, 204, 1843), (std::array<std::uint8_t, 3>{200, 100, 50}));
    EXPECT_EQ(pixelAt(color, 1000, 1000), (std::array<std::uint8_t, 3>{255, 255, 255}));
    EXPECT_EQ(pixelAt(mapping.overlapPages[0], 204, 1843),
              (std::array<std::uint8_t, 3>{0, 255, 0}));
    // The high scaling is blue, the low one red.
    EXPECT_EQ(pixelAt(mapping.scalingPages[0], 204, 1843), rgbOf(colorRamp(128, 0.0)));
    EXPECT_EQ(pixelAt(mapping.scalingPages[0], 1560, 480), rgbOf(colorRamp(128, 1.0)));
    // The unused page: all white, no fill, 0 / 0.
    EXPECT_EQ(mapping.fillRatios[1], 0.0);
    EXPECT_TRUE(std::isnan(mapping.overlapRatios[1]));
    EXPECT_TRUE(std::isnan(mapping.maxScalings[1]));
    EXPECT_EQ(pixelAt(mapping.scalingPages[1], 5, 5), (std::array<std::uint8_t, 3>{255, 255, 255}));
    EXPECT_NEAR(mapping.fillRatios[2], 0.5, 2e-3);
}

// Every face of the page scaled alike: the page is drawn at the mean's colour, not from 0 / 0.
TEST(UIMeshMapping, AUniformPageIsDrawnAtTheMean) {
    Triangle whole = twoPages()[2];
    whole.page = 0;
    MappedModel scene({whole});
    UIMeshMapping mapping(scene.model.get());
    mapping.analyze(ProgressCallback());
    ASSERT_EQ(mapping.scalingPages.size(), 1);
    EXPECT_EQ(pixelAt(mapping.scalingPages[0], 100, 1900), rgbOf(colorRamp(128, 0.5)));
    EXPECT_EQ(mapping.minScalings[0], 1.0);
    EXPECT_EQ(mapping.maxScalings[0], 1.0);
}

// Indices past the lists and negative pages leave their faces out; a page number beyond the
// limit (0xFFFFFFFF wrapping to no page at all) is refused before anything is drawn.
TEST(UIMeshMapping, BadIndicesAndPagesAreCheckedFirst) {
    {
        MappedModel scene(twoPages());
        const auto mesh = scene.model->mesh();
        mesh->faces[0].v[1] = 1000;
        mesh->texFaces[1].t[2] = 77;
        mesh->texFaces[2].page = -1;
        UIMeshMapping mapping(scene.model.get());
        mapping.analyze(ProgressCallback());
        EXPECT_EQ(mapping.countOfSkippedFaces, 3u);
        ASSERT_EQ(mapping.colorPages.size(), 1);
        EXPECT_EQ(mapping.fillRatios[0], 0.0);
    }
    for (const std::int32_t page : {static_cast<std::int32_t>(UIMeshMapping::kMaxPages),
                                    std::numeric_limits<std::int32_t>::max()}) {
        MappedModel scene(twoPages());
        scene.model->mesh()->texFaces[0].page = page;
        UIMeshMapping mapping(scene.model.get());
        EXPECT_THROW(mapping.analyze(ProgressCallback()), std::runtime_error) << page;
        EXPECT_TRUE(mapping.colorPages.isEmpty());
    }
    {
        MappedModel scene(twoPages());
        scene.model->mesh()->texFaces[0].page = UIMeshMapping::kMaxPages - 1;
        UIMeshMapping mapping(scene.model.get());
        mapping.analyze(ProgressCallback());
        EXPECT_EQ(mapping.colorPages.size(), static_cast<int>(UIMeshMapping::kMaxPages));
    }
    MappedModel scene(twoPages());
    scene.model->mesh()->texFaces.pop_back();
    UIMeshMapping mismatch(scene.model.get());
    try {
        mismatch.analyze(ProgressCallback());
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No UV coordinates");
    }
    EXPECT_THROW(UIMeshMapping().analyze(ProgressCallback()), null_model);
}

TEST(MeshMappingDialog, PagesAndViewsAsTheUserSwitchesThem) {
    testing::ensureApplication();
    MappedModel scene(twoPages());
    UIMeshMapping mapping(scene.model.get());
    mapping.analyze(ProgressCallback());
    MeshMappingDialog dialog(mapping);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.pageLabel->text(), "Page 1/3");
    EXPECT_FALSE(dialog.prevButton->isEnabled());
    EXPECT_EQ(dialog.fillLabel->text(), "15.6%");
    QTest::mouseClick(dialog.overlapButton, Qt::LeftButton, {},
                      QPoint(6, dialog.overlapButton->height() / 2));
    EXPECT_EQ(dialog.window->image, mapping.overlapPages[0]);
    QTest::mouseClick(dialog.nextButton, Qt::LeftButton);
    QTest::mouseClick(dialog.nextButton, Qt::LeftButton);
    EXPECT_EQ(dialog.pageLabel->text(), "Page 3/3");
    EXPECT_FALSE(dialog.nextButton->isEnabled());
    EXPECT_EQ(dialog.window->image, mapping.overlapPages[2]);  // the view stays
    QTest::mouseClick(dialog.nextButton, Qt::LeftButton);
    EXPECT_EQ(dialog.currentPage, 2);
    // The drawn page: the page's lower left triangle is green under one face, the rest white.
    QTest::mouseClick(dialog.prevButton, Qt::LeftButton);
    QTest::mouseClick(dialog.prevButton, Qt::LeftButton);
    dialog.window->resize(300, 300);
    const QImage drawn = dialog.window->grab().toImage();
    const int side = 300;
    const int x0 = (300 - 1) / 2 - side / 2;
    EXPECT_EQ(QColor(drawn.pixel(x0 + 20, x0 + side - 20)), QColor(0, 255, 0));
    EXPECT_EQ(QColor(drawn.pixel(x0 + side / 2, x0 + side / 2)), QColor(255, 255, 255));
}

TEST(MeshMappingDialog, AnAnalysisWithoutPagesShowsNothing) {
    testing::ensureApplication();
    UIMeshMapping empty;
    MeshMappingDialog dialog(empty);
    EXPECT_EQ(dialog.pageLabel->text(), "Page 0/0");
    EXPECT_FALSE(dialog.nextButton->isEnabled());
    EXPECT_TRUE(dialog.window->image.isNull());
    dialog.onNext();
    dialog.onPrev();
    EXPECT_EQ(dialog.currentPage, 0);
}

TEST(MeshMappingDialog, ShowsNothingForAModelWithoutTextureCoordinates) {
    testing::ImportCommandScope scope;
    auto chunk = Chunk::create();
    chunk->addFrame()->setModel(std::make_shared<MeshModel>());
    EXPECT_FALSE(UIMeshMapping::isApplicable(chunk));
    EXPECT_FALSE(showMeshMappingDialog(chunk));
    EXPECT_FALSE(showMeshMappingDialog(nullptr));
    EXPECT_TRUE(scope.dialogs->errors.empty());
}

}  // namespace mesh_mapping_test
}  // namespace orb
