#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/Settings.h"
#include "platform/Window.h"
#include "render/Light.h"
#include "render/Visualizator.h"

class CTextureManager;

// A renderer created on a window of the given size, active, with a light manager for
// its sun: headless or OpenGL, through whichever graphics backend the caller has
// scoped (an OpenGL window also needs a display).
class CRendererWindow {
public:
    // False, with the reason in *error, when the window or the renderer cannot be made.
    bool Start(bool openGl, int32_t width, int32_t height, int32_t colourDepth, CTextureManager* textures,
               std::string* error);
    // Destroys the renderer and closes the window.
    void Stop();

    CSettings settings;
    CLightManager lights;
    std::unique_ptr<platform::CWindow> window;
    CD3DVisualizator renderer;
};
