// The exports whose file comes first, configured as the window runs them: the command's own
// configuration over the export dialogs' layer, with the save dialog of the command choosers
// answered by the test and the option dialogs filled in as a person would. Shapes and contours
// (then ExportShapesDialog), the texture (then ExportTextureDialog for several frames) and the
// markers (the file alone).

#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>

#include <functional>
#include <string>
#include <vector>

#include "commands/export/chunk_export_commands.h"
#include "commands/export/frame_export_commands.h"
#include "commands/processing/command_choosers.h"
#include "crs/coordinate_system.h"
#include "dem/contours.h"
#include "dialogs/export/export_dialogs.h"
#include "dialogs/export/export_shapes_dialog.h"
#include "dialogs/export/export_texture_dialog.h"
#include "dialogs/export/testing/export_dialog_test_support.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/components/mesh_model.h"
#include "document/components/shapes.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"

#include "commands/export/testing/export_command_doubles.h"

namespace orb {
namespace file_first_exports_test {

// The save dialog: what it was asked, in order, and its answer; `chosenFilter` is the filter the
// person leaves chosen (empty: the one preselected).
struct Files : CommandChoosers {
    std::string answer;
    std::vector<std::string> filters, keys, preselected;
    std::string saveFile(const std::string& caption, const std::string& filter,
                         const std::string& key) override {
        std::string none;
        return saveFileChoosingFilter(caption, filter, key, none);
    }
    std::string saveFileChoosingFilter(const std::string&, const std::string& filter,
                                       const std::string& key, std::string& selected) override {
        filters.push_back(filter);
        keys.push_back(key);
        preselected.push_back(selected);
        return answer;
    }
};

// The export dialogs over the commands' doubles (which record the errors shown), and the save
// dialog above; all removed at the end.
struct Installed {
    Installed() : files(std::make_shared<Files>()) {
        previous = installExportCommandDialogs(nullptr);
        choosers = installCommandChoosers(files);
    }
    ~Installed() {
        (void)installCommandChoosers(choosers);
        (void)installCommandDialogs(previous);
    }
    testing::ApplicationFirst application;
    testing::ExportDoubles doubles;
    std::shared_ptr<Files> files;
    std::shared_ptr<CommandDialogs> previous;
    std::shared_ptr<CommandChoosers> choosers;
};

// Runs `act` on each dialog of type D that comes up as the modal window (testing::WhenShown,
// whose `seen` counts them); `filesAsked` is how many files had been asked by then.
template <class D>
struct DialogAfterFiles : testing::WhenShown<D> {
    DialogAfterFiles(const Files& files, std::function<void(D&)> act)
        : testing::WhenShown<D>([this, &files, act = std::move(act)](D& d) {
              filesAsked = files.filters.size();
              act(d);
          }) {}
    std::size_t filesAsked = 0;
};

CoordinateSystem utm33n() {
    CoordinateSystem crs;
    EXPECT_TRUE(crs.init("EPSG::32633"));
    return crs;
}

// A chunk whose current frame holds layers "Roads" (two polygons) and "Wells" (one point), in
// UTM 33N or, where asked, a local system.
std::shared_ptr<Chunk> shapesChunk(bool local = false) {
    auto shapes = std::make_shared<Shapes>();
    if (!local) {
        shapes->setCrs(utm33n());
    }
    const auto layer = [&](const char* label, Shape::Type type, int count) {
        auto group = shapes->addGroup();
        group->setLabel(label);
        shapes->setActiveGroup(group);
        for (int i = 0; i < count; ++i) {
            auto shape = shapes->addShape();
            shape->type = type;
            shape->vertexList = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
        }
    };
    layer("Roads", Shape::Polygon, 2);
    layer("Wells", Shape::Point, 1);
    auto chunk = Chunk::create();
    chunk->addFrame()->setShapes(shapes);
    return chunk;
}

std::uint32_t layerId(const std::shared_ptr<Chunk>& chunk, const char* label) {
    return static_cast<std::uint32_t>(chunk->currentFrame()->shapes()->findGroup(label)->id);
}

QListWidgetItem* layerRow(ExportShapesDialog& d, const char* label) {
    auto* list = testing::child<QListWidget>(&d, "listLayers");
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->text().startsWith(QString::fromLatin1(label))) {
            return list->item(i);
        }
    }
    return nullptr;
}

// The file first (the three formats, folder key "export"), then the layers, the kinds present
// offered for a Shapefile whatever the letter case of its extension, hidden for KML and DXF;
// a layer unticked stays out; layers given beforehand (a workspace selection) start ticked.
TEST(FileFirstExports, ShapesAskTheFileThenTheLayersAndTheShapefilesKind) {
    Installed installed;
    struct Case {
        const char* answer;
        bool preset;  // "Wells" given beforehand, as the layer's context entry does
        bool items;
        const char* starts;  // the kind checked when shown
    };
    const Case cases[] = {
        {"/out/layers.shp", false, true, "radioPolygons"},
        {"/out/LAYERS.SHP", false, true, "radioPolygons"},
        {"/out/layers.kml", true, false, ""},
        {"/out/layers.dxf", false, false, ""},
    };
    for (const Case& c : cases) {
        const auto chunk = shapesChunk();
        installed.files->filters.clear();
        installed.files->answer = c.answer;
        CommandExportShapes command;
        if (c.preset) {
            command.exportTask.groupIds = {layerId(chunk, "Wells")};
        }
        bool offered[3] = {};
        bool roadsTicked = false;
        bool wellsTicked = false;
        bool itemsShown = false;
        std::string started;
        DialogAfterFiles<ExportShapesDialog> user(*installed.files, [&](ExportShapesDialog& d) {
            itemsShown = testing::child<QGroupBox>(&d, "groupItems")->isVisible();
            const char* names[] = {"radioPoints", "radioPolylines", "radioPolygons"};
            for (int k = 0; k < 3; ++k) {
                auto* radio = testing::child<QRadioButton>(&d, names[k]);
                offered[k] = radio->isEnabled();
                if (radio->isChecked()) {
                    started = names[k];
                }
            }
            roadsTicked = layerRow(d, "Roads")->checkState() == Qt::Checked;
            wellsTicked = layerRow(d, "Wells")->checkState() == Qt::Checked;
            if (!c.preset) {
                layerRow(d, "Wells")->setCheckState(Qt::Unchecked);
            }
            EXPECT_EQ(testing::pressOk(d), QString());
        });
        EXPECT_TRUE(command.configureChunk(chunk)) << c.answer;
        EXPECT_EQ(user.seen, 1) << c.answer;
        EXPECT_EQ(user.filesAsked, 1u) << "the file before the layers";
        EXPECT_EQ(installed.files->filters, std::vector<std::string>{kShapeFileFilters});
        EXPECT_EQ(installed.files->keys.back(), "export");
        EXPECT_EQ(itemsShown, c.items) << c.answer;
        EXPECT_EQ(started, c.starts) << c.answer;
        EXPECT_EQ(offered[0], c.items) << c.answer;  // Wells' point
        EXPECT_FALSE(offered[1]) << c.answer;        // no polyline anywhere
        EXPECT_EQ(offered[2], c.items) << c.answer;
        EXPECT_EQ(roadsTicked, !c.preset);
        EXPECT_TRUE(wellsTicked);
        const TaskExportShapes& t = command.exportTask;
        EXPECT_EQ(t.path, c.answer);
        // The default layer (empty here) is listed and ticked like any other.
        const std::set<std::uint32_t> kept =
            c.preset ? std::set<std::uint32_t>{layerId(chunk, "Wells")}
                     : std::set<std::uint32_t>{layerId(chunk, "No Layer"), layerId(chunk, "Roads")};
        EXPECT_EQ(t.groupIds, kept);
        EXPECT_FALSE(t.exportPoints);
        EXPECT_FALSE(t.exportPolylines);
        EXPECT_EQ(t.exportPolygons, c.items) << c.answer;
    }
    EXPECT_TRUE(installed.doubles.dialogs->errors.empty())
        << ::testing::PrintToString(installed.doubles.dialogs->errors);
}

// A cancelled file asks nothing more; a cancelled layer dialog leaves the chosen kinds and layers
// out of the task. Choices that would write nothing are refused once the dialog is done.
TEST(FileFirstExports, ShapesCancelledOrChoosingNothingWriteNothing) {
    Installed installed;
    {
        const auto chunk = shapesChunk();
        installed.files->answer.clear();
        CommandExportShapes command;
        DialogAfterFiles<ExportShapesDialog> user(*installed.files,
                                                  [](ExportShapesDialog& d) { d.reject(); });
        EXPECT_FALSE(command.configureChunk(chunk));
        EXPECT_EQ(user.seen, 0);
        EXPECT_TRUE(command.exportTask.path.empty());
    }
    {
        const auto chunk = shapesChunk();
        installed.files->answer = "/out/layers.shp";
        CommandExportShapes command;
        DialogAfterFiles<ExportShapesDialog> user(*installed.files, [](ExportShapesDialog& d) {
            testing::press(d, QDialogButtonBox::Cancel);
        });
        EXPECT_FALSE(command.configureChunk(chunk));
        EXPECT_EQ(user.seen, 1);
        EXPECT_TRUE(command.exportTask.groupIds.empty());
        EXPECT_FALSE(command.exportTask.exportPolygons);
    }
    EXPECT_TRUE(installed.doubles.dialogs->errors.empty());
    struct Refused {
        const char* answer;
        std::function<void(ExportShapesDialog&)> act;
        const char* error;
    };
    const Refused refused[] = {
        {"/out/none.kml",
         [](ExportShapesDialog& d) {
             for (const char* label : {"No Layer", "Roads", "Wells"}) {
                 layerRow(d, label)->setCheckState(Qt::Unchecked);
             }
         },
         "No layer is chosen for export."},
        {"/out/wells.shp",  // polygons offered first, but only the points' layer kept
         [](ExportShapesDialog& d) { layerRow(d, "Roads")->setCheckState(Qt::Unchecked); },
         "The chosen layers hold no shape of the chosen kind."},
        {"/out/layers.txt", [](ExportShapesDialog&) {},
         "Can't export shapes: /out/layers.txt (the shape formats are .shp, .kml and .dxf)"},
        {"/out/local.kml", [](ExportShapesDialog&) {},
         "KML files hold geographic coordinates: the shapes' coordinate system cannot be carried "
         "to WGS 84. Export them as a Shapefile or DXF file."},
    };
    for (const Refused& r : refused) {
        installed.doubles.dialogs->errors.clear();
        installed.files->answer = r.answer;
        const auto chunk = shapesChunk(std::string(r.answer) == "/out/local.kml");
        CommandExportShapes command;
        DialogAfterFiles<ExportShapesDialog> user(*installed.files, [&](ExportShapesDialog& d) {
            r.act(d);
            EXPECT_EQ(testing::pressOk(d), QString());
        });
        EXPECT_FALSE(command.configureChunk(chunk)) << r.answer;
        EXPECT_EQ(installed.doubles.dialogs->errors, std::vector<std::string>{r.error});
    }
}

std::shared_ptr<contours::Segment> contour(bool ring) {
    auto s = std::make_shared<contours::Segment>();
    s->value = 100;
    s->polygon = ring;
    s->vertices = {{0, 0}, {1, 0}, {1, 1}};
    return s;
}

// The contours' file first; only a Shapefile goes on to the kind (the layers empty and disabled,
// points never offered, lines and areas as present); KML and DXF take the flags as they are.
TEST(FileFirstExports, ContoursAskTheKindForAShapefileOnly) {
    Installed installed;
    struct Case {
        const char* answer;
        bool rings;  // the contours are rings alone, else open lines alone
        bool dialog;
        bool accept;
        bool configured;
        bool local = false;  // the contours in a local system
    };
    const Case cases[] = {
        {"/out/contours.shp", false, true, true, true},
        {"/out/contours.shp", true, true, true, true},
        {"/out/contours.Shp", true, true, false, false},
        {"/out/contours.KML", false, false, true, true},
        {"/out/contours.dxf", true, false, true, true},
        {"", false, false, true, false},
        // KML takes geographic coordinates only: refused before anything is written.
        {"/out/local.kml", false, false, true, false, true},
    };
    for (const Case& c : cases) {
        installed.doubles.dialogs->errors.clear();
        auto lines = std::make_shared<Contours>();
        if (!c.local) {
            lines->crs = utm33n();
        }
        lines->segments = {contour(c.rings), contour(c.rings)};
        auto chunk = Chunk::create();
        chunk->addFrame()->setContours(lines);
        installed.files->filters.clear();
        installed.files->answer = c.answer;
        bool layersEnabled = true;
        int layerRows = -1;
        bool offered[3] = {};
        DialogAfterFiles<ExportShapesDialog> user(*installed.files, [&](ExportShapesDialog& d) {
            layersEnabled = testing::child<QGroupBox>(&d, "groupLayers")->isEnabled();
            layerRows = testing::child<QListWidget>(&d, "listLayers")->count();
            const char* names[] = {"radioPoints", "radioPolylines", "radioPolygons"};
            for (int k = 0; k < 3; ++k) {
                offered[k] = testing::child<QRadioButton>(&d, names[k])->isEnabled();
            }
            if (c.accept) {
                EXPECT_EQ(testing::pressOk(d), QString());
            } else {
                testing::press(d, QDialogButtonBox::Cancel);
            }
        });
        CommandExportContours command;
        EXPECT_EQ(command.configureChunk(chunk), c.configured) << c.answer;
        EXPECT_EQ(user.seen, c.dialog ? 1 : 0) << c.answer;
        EXPECT_EQ(installed.files->filters, std::vector<std::string>{kShapeFileFilters});
        EXPECT_EQ(installed.files->keys.back(), "export");
        EXPECT_EQ(command.exportTask.path, c.answer);  // kept even when the kind is cancelled
        if (c.dialog) {
            EXPECT_FALSE(layersEnabled);
            EXPECT_EQ(layerRows, 0);
            EXPECT_FALSE(offered[0]);
            EXPECT_EQ(offered[1], !c.rings);
            EXPECT_EQ(offered[2], c.rings);
        }
        const TaskExportContours& t = command.exportTask;
        EXPECT_FALSE(t.exportPoints);
        EXPECT_EQ(t.exportPolylines, c.dialog && c.accept && !c.rings) << c.answer;
        EXPECT_EQ(t.exportPolygons, c.dialog && c.accept && c.rings) << c.answer;
        EXPECT_EQ(installed.doubles.dialogs->errors.size(), c.local && !c.dialog ? 1u : 0u)
            << c.answer;
    }
}

// The texture's image file first (its six filters, folder key "export"); the frames only for a
// chunk of several, and frames without a textured model are refused; one frame asks the file
// alone.
TEST(FileFirstExports, TextureAsksTheFileThenTheFramesOfSeveral) {
    Installed installed;
    struct Case {
        int frames;
        const char* answer;
        const char* radio;  // the frame choice, "" when no frame dialog comes
        bool accept;
        std::set<std::uint64_t> frameIndices;
        bool configured;
        const char* error;
    };
    const Case cases[] = {
        {1, "/out/texture.png", "", true, {}, true, ""},
        {3, "/out/texture.jpg", "radioFrameAll", true, {0, 1, 2}, true, ""},
        {3, "/out/texture.jpg", "radioFrameCurrent", true, {1}, true, ""},
        {3, "/out/texture.jpg", "radioFrameAll", false, {}, false, ""},
        {3, "", "", true, {}, false, ""},
        // The current frame holds no texture: refused, not an export of nothing.
        {3,
         "/out/texture.tif",
         "radioFrameCurrent",
         true,
         {2},
         false,
         "The chosen frames hold no textured model."},
    };
    for (const Case& c : cases) {
        installed.doubles.dialogs->errors.clear();
        installed.files->filters.clear();
        installed.files->answer = c.answer;
        const auto chunk = testing::exportChunk({.frames = c.frames, .textured = true});
        chunk->setCurrentFrame(c.frames > 1 ? 1 : 0);
        if (*c.error != 0) {
            chunk->setCurrentFrame(2);
            chunk->frameAt(2)->setModel(std::make_shared<MeshModel>());
        }
        DialogAfterFiles<ExportTextureDialog> user(*installed.files, [&](ExportTextureDialog& d) {
            testing::click(testing::child<QRadioButton>(&d, c.radio));
            if (c.accept) {
                EXPECT_EQ(testing::pressOk(d), QString());
            } else {
                testing::press(d, QDialogButtonBox::Cancel);
            }
        });
        CommandExportTexture command;
        EXPECT_EQ(command.configureChunk(chunk), c.configured) << c.frames << c.answer << c.radio;
        EXPECT_EQ(user.seen, *c.radio != 0 ? 1 : 0) << c.frames << c.answer;
        EXPECT_EQ(user.filesAsked, *c.radio != 0 ? 1u : 0u) << "the file before the frames";
        EXPECT_EQ(installed.files->filters, std::vector<std::string>{kTextureFileFilters});
        EXPECT_EQ(installed.files->keys.back(), "export");
        EXPECT_EQ(command.exportTask.path, c.answer);
        EXPECT_EQ(command.frameIndices, c.frameIndices) << c.frames << c.answer << c.radio;
        EXPECT_EQ(installed.doubles.dialogs->errors,
                  *c.error != 0 ? std::vector<std::string>{c.error} : std::vector<std::string>{});
    }
}

// The markers' one file: "Kestrin XML (*.xml)" alone, preselected, under no folder key of its
// own; a cancel leaves the path empty.
TEST(FileFirstExports, MarkersAskOneXmlFile) {
    Installed installed;
    const auto chunk = Chunk::create();
    (void)chunk->addFrame();
    (void)chunk->addMarker();
    for (const std::string answer : {"/out/markers.xml", ""}) {
        installed.files->filters.clear();
        installed.files->keys.clear();
        installed.files->preselected.clear();
        installed.files->answer = answer;
        CommandExportMarkers command;
        EXPECT_EQ(command.configureChunk(chunk), !answer.empty());
        EXPECT_EQ(installed.files->filters, std::vector<std::string>{"Kestrin XML (*.xml)"});
        EXPECT_EQ(installed.files->preselected, std::vector<std::string>{"Kestrin XML (*.xml)"});
        EXPECT_EQ(installed.files->keys, std::vector<std::string>{""});
        EXPECT_EQ(command.path, answer);
    }
    // No markers: nothing is asked.
    installed.files->filters.clear();
    CommandExportMarkers none;
    EXPECT_FALSE(none.configureChunk(Chunk::create()));
    EXPECT_TRUE(installed.files->filters.empty());
    EXPECT_TRUE(installed.doubles.dialogs->errors.empty());
}

}  // namespace file_first_exports_test
}  // namespace orb
