#include "scripting/components/entity_wrappers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dem/elevation.h"
#include "dense/storage/dense_cloud.h"
#include "document/components/depth_maps.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/components/shapes.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/scalebar.h"
#include "document/model/sensor.h"
#include "ortho/orthomosaic.h"
#include "scripting/components/component_wrappers.h"
#include "scripting/components/testing/component_session.h"

namespace orb {
namespace entity_wrappers_test {

using testing::runScript;

TEST(EntityWrappers, ListsHoldOneObjectPerEntityInOrderAndCastBack) {
    testing::pythonSession();
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    auto s0 = chunk->addSensor();
    auto s1 = chunk->addSensor();
    s0->setLabel("s0");
    s1->setLabel("s1");
    auto g = chunk->addCameraGroup();
    auto m0 = chunk->addMarker();
    auto m1 = chunk->addMarker();
    auto bar = chunk->addMarkerScalebar(m0, m1);
    EXPECT_EQ(
        runScript(
            "assert [s.label for s in sensors] == ['s0', 's1']\n"
            "assert sensors[0] != sensors[1] and sensors[0] == sensors2[0]\n"
            "assert repr(groups[0]) == \"<CameraGroup 'Group 1'>\"\n"
            "assert [repr(m) for m in markers] == [\"<Marker 'point 1'>\", "
            "\"<Marker 'point 2'>\"]\n"
            "assert repr(bars[0]) == \"<Scalebar 'point 1_point 2'>\"\n"
            "for unhashable in (sensors[0], groups[0], markers[0], bars[0]):\n"
            "    raises(TypeError, \"unhashable type: 'Orbisculp.\" + type(unhashable).__name__ "
            "+ \"'\", lambda: hash(unhashable))\n"
            "for t in (Sensor, CameraGroup, Marker, Scalebar, CameraReference):\n"
            "    raises(TypeError, \"cannot create '\" + t.__name__ + \"' instances\", t)\n"
            "    try:\n"
            "        type('Sub', (t,), {})\n"
            "        assert False, t\n"
            "    except TypeError:\n"
            "        pass\n",
            {{"sensors", PySensor::createList({s0, s1}, 0)},
             {"sensors2", PySensor::createList({s0}, 2)},
             {"groups", PyCameraGroup::createList({g})},
             {"markers", PyMarker::createList(frame->markers())},
             {"bars", PyScalebar::createList(frame->scalebars())}}),
        "");

    PyObject* sensor = PySensor::create(s1, 2);
    ASSERT_NE(PySensor::cast(sensor), nullptr);
    EXPECT_EQ(PySensor::cast(sensor)->sensor, s1);
    EXPECT_EQ(PySensor::cast(sensor)->plane, 2);
    EXPECT_EQ(PyCamera::cast(sensor), nullptr);
    EXPECT_EQ(PySensor::cast(nullptr), nullptr);
    EXPECT_FALSE(PyErr_Occurred());
    Py_DECREF(sensor);
    PyObject* marker = PyMarker::create(frame->markers()[1]);
    EXPECT_EQ(PyMarker::cast(marker)->marker, frame->markers()[1]);
    Py_DECREF(marker);
}

TEST(EntityWrappers, WrappersOfRemovedEntitiesKeepWorkingOnTheDetachedObjects) {
    testing::pythonSession();
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    auto sensor = chunk->addSensor();
    auto group = chunk->addCameraGroup();
    auto m0 = chunk->addMarker();
    auto m1 = chunk->addMarker();
    auto bar = frame->scalebarByKey(chunk->addMarkerScalebar(m0, m1)->key);
    PyObject* objects[] = {PySensor::create(sensor, 0), PyCameraGroup::create(group),
                           PyScalebar::create(bar)};
    for (PyObject* o : objects) {
        Py_INCREF(o);
    }
    chunk->removeSensors({sensor->key});
    chunk->removeCameraGroups({group->key});
    chunk->removeScalebars({bar->key});
    ASSERT_TRUE(chunk->sensors().empty());
    ASSERT_EQ(frame->scalebarByKey(bar->key), nullptr);
    EXPECT_EQ(runScript("for o in (s, g, b):\n"
                        "    o.label = 'detached'\n"
                        "    assert o.label == 'detached'\n"
                        "s.width = 640\n"
                        "assert s.width == 640 and s.antenna.fixed\n"
                        "b.reference.distance = 2\n"
                        "assert b.reference.distance == 2.0\n",
                        {{"s", objects[0]}, {"g", objects[1]}, {"b", objects[2]}}),
              "");
    chunk.reset();
    frame.reset();
    EXPECT_EQ(runScript("assert b.frames is None and b.label == 'detached'\n"
                        "assert s.label == 'detached' and g.label == 'detached'\n",
                        {{"s", objects[0]}, {"g", objects[1]}, {"b", objects[2]}}),
              "");
}

TEST(ComponentWrappers, CreateSharesTheComponentAndCastFindsItInSubclasses) {
    testing::pythonSession();
    auto cloud = std::make_shared<DenseCloud>();
    auto model = std::make_shared<MeshModel>();
    PyObject* a = PyDenseCloud::create(cloud);
    ASSERT_NE(PyDenseCloud::cast(a), nullptr);
    EXPECT_EQ(PyDenseCloud::cast(a)->cloud, cloud);
    EXPECT_EQ(PyModel::cast(a), nullptr);
    Py_DECREF(a);
    PyObject* m = PyModel::create(model);
    EXPECT_EQ(PyModel::cast(m)->model, model);
    Py_DECREF(m);
    // An absent component (or entity) reads as None.
    EXPECT_EQ(PyModel::create(nullptr), Py_None);
    EXPECT_EQ(PyShapes::create(nullptr), Py_None);
    EXPECT_EQ(PyCamera::create(nullptr, 0), Py_None);
    EXPECT_EQ(runScript("made = [t() for t in (PointCloud, DepthMaps, DenseCloud, Model, "
                        "Elevation, Orthomosaic, Shapes)]\n"
                        "assert all(x == x and x != y for x, y in zip(made, made[1:] + made[:1]))\n"
                        "class Mine(Elevation):\n"
                        "    pass\n"
                        "mine = Mine()\n",
                        {}),
              "");
    PyObject* globals = testing::pythonNamespace();
    PyDict_SetItemString(globals, "Elevation", reinterpret_cast<PyObject*>(PyElevation::type()));
    PyObject* sub =
        PyRun_String("type('Mine', (Elevation,), {})()", Py_eval_input, globals, globals);
    ASSERT_NE(sub, nullptr) << testing::takePythonError();
    ASSERT_NE(PyElevation::cast(sub), nullptr);
    EXPECT_NE(PyElevation::cast(sub)->elevation, nullptr);
    Py_DECREF(sub);
    Py_DECREF(globals);
}

}  // namespace entity_wrappers_test
}  // namespace orb
