#pragma once

// The Qt application object that text layout and PDF printing need. A program with an interface
// makes its own; a headless caller (a task on a network node, a script, a test) calls
// ensureGuiApplication() first, which makes one on the "offscreen" platform when none exists and
// there is no display to use (QT_QPA_PLATFORM unset, or no DISPLAY and no WAYLAND_DISPLAY).
//
// Threads: call it from one thread before any report is written; the object it makes lives to
// the end of the process. Fails: Qt aborts the process when no platform plugin can be loaded.

namespace orb {

// Makes the application object unless one exists; true when one exists afterwards.
bool ensureGuiApplication();

}  // namespace orb
