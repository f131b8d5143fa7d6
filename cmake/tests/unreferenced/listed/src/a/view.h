#pragma once
// A part file two name-stems deep (view_mask_tools.cpp) is one of view.h's own files: a name
// only its unreached function names stays listed.
int viewDraw();
int maskStep();
int maskSpare();
int viewOnlyForMask();
