#pragma once
// A step defined in a part file two name-stems deep (tool_mask_edit.cpp), reached through the
// function another library calls.
int toolRun();
int toolMaskStep();
