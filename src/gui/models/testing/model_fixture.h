#pragma once

// A real document behind the view models of a test: a Scene installed as the process's Scene,
// an empty workspace installed in it and one chunk (with its one frame).

#include <gtest/gtest.h>

#include <memory>

#include "gui/models/scene.h"
#include "gui/models/testing/gui_test_support.h"

namespace orb::testing {

class ModelFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ensureApplication();
        scene = std::make_unique<Scene>();
        Scene::setInstance(scene.get());
        workspace = std::make_shared<Workspace>();
        scene->setWorkspace(workspace);
        chunk = workspace->addChunk();
        drainEvents();
    }
    void TearDown() override {
        drainEvents();
        Scene::setInstance(nullptr);
        scene.reset();
    }

    std::unique_ptr<Scene> scene;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Chunk> chunk;
};

}  // namespace orb::testing
