/*
 * Reaches the tool through toolRun alone and returns its value unchanged.
 */
#include "a/tool.h"

int useTool() {
    return toolRun();
}
