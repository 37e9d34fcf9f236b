#pragma once
// Bringing up the window toolkit's application and platform once per process.

#include "kiv-core/error.hpp"

namespace kiv::desktop::window {

// Creates the process's QGuiApplication (argc and argv must outlive it) unless there is one. When
// no platform plugin can be loaded Qt reports a fatal message and aborts; that message is caught
// before the abort and returned as the error, with Qt's earlier messages as its causes. The stack
// of the failed bring-up is abandoned: the caller is expected to end the process. Without OpenGL
// the window is drawn by the toolkit's software renderer.
core::Status start_gui(int& argc, char** argv);

}  // namespace kiv::desktop::window
