#pragma once

#include <memory>
#include <string>

#include "platform/Window.h"

namespace platform {

// The window on a display, through SDL2's video subsystem. Null when SDL cannot
// start its video or make the window; the SDL error then goes to *error.
[[nodiscard]] std::unique_ptr<CWindow> CreateSdlWindow(const CWindow::SDesc& desc,
                                                       CWindow::Procedure procedure, std::string* error);

} // namespace platform
