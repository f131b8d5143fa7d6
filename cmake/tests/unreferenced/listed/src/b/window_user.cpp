/*
 * Makes a Window and returns the sum of mixedUsed and viewDraw.
 */
#include "a/mixed.h"
#include "a/view.h"
#include "a/window.h"

int useWindow() {
    Window w;
    (void)w;
    return mixedUsed() + viewDraw();
}
