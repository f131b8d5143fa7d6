#pragma once

// What the model view's sources share and nothing else may call.

#include <QAction>

#include <exception>

#include "gui/model_view/model_view.h"

namespace orb::internal {

// "Error: " and the message on the error log: failures of pointer, wheel and key handling and of
// automatic reactions, which the view survives.
void printViewError(const std::exception& e);
// Asks a question with Yes and No through the view's question hook; No without a hook.
bool askQuestion(const QString& text);
// Hands a command to the view's command hook; false without one.
bool runViewCommand(ModelView& view, const ModelView::ViewCommandRequest& request);

}  // namespace orb::internal

namespace orb {

// The context menu's actions, owned by the view (parent), texts as the application's own sets
// name them.
struct ModelView::ContextActions {
    explicit ContextActions(ModelView* view);
    QAction* centerView;
    QAction* createMarker;
    QAction* createMarkerScalebar;
    QAction* createCameraScalebar;
    QAction* enableCameras;
    QAction* disableCameras;
    QAction* removeCameras;
    QAction* resetCameras;
    QAction* insertVertex;
    QAction* deleteVertex;
    QAction* deleteShape;
    QAction* captureView;
    QAction* filterPoint;
    QAction* filterSelection;
    QAction* filterPoints;
    QAction* filterMarkers;
    QAction* measure;
    QAction* properties;
};

}  // namespace orb
