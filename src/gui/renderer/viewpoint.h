#pragma once

// Viewpoint: the navigation state of the 3D view in the terms the user moves it by: a centre of
// orbit `coo`, a rotation `rot`, a magnification `mag` and a field of view `fov`, with the window
// size. The model view keeps one and turns it into the RenderView of every frame (near plane at
// distance() / 100, far plane at distance() * 100); the scripting module reads and writes it; the
// model and point exports carry one as the default view of their 3D PDF output, which is why the
// one definition lives with the coordinate transforms that carry it between frames
// (crs/coordinate_transform_records.h) and this header is the renderer's door to it.
//
// A plain value: no GL and no Qt here, so any library may include it.
// Threads: a value; its functions are pure. Fails: never.

#include "crs/coordinate_transform_records.h"
