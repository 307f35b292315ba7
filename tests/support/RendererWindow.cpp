/*
 * Brings up a window with an active renderer on it and takes both down again. Stop runs in the
 * reverse order: the renderer is destroyed and lets go of its managers before the window it was
 * created on is closed.
 */
#include "support/RendererWindow.h"

#include "platform/WindowMessages.h"

bool CRendererWindow::Start(bool openGl, int32_t width, int32_t height, int32_t colourDepth,
                            CTextureManager* textures, std::string* error) {
    platform::CWindow::SDesc desc;
    desc.width = width;
    desc.height = height;
    desc.openGl = openGl;
    window = openGl ? platform::CWindow::Create(desc, nullptr, error)
                    : platform::CWindow::CreateHeadless(desc, nullptr);
    // A window of the wrong kind counts as failure too: OpenGL asked for but headless received, or
    // the reverse.
    if (!window || window->IsHeadless() == openGl) {
        // A reason already left by Create is kept.
        if (error && error->empty()) *error = "no window of the kind asked for";
        return false;
    }
    window->Show(platform::SW_SHOW);
    settings.windowWidth = width;
    settings.windowHeight = height;
    settings.colorDepth = colourDepth;
    settings.fullScreen = 0;
    lights.AddRef();
    lights.Create();
    renderer.SetManagers(textures, &lights);
    if (renderer.Create(window.get(), settings) != 1) {
        if (error) *error = "the renderer cannot be created";
        return false;
    }
    renderer.SetActive(true);
    return true;
}

void CRendererWindow::Stop() {
    renderer.Destroy();
    renderer.SetManagers(nullptr, nullptr);
    window.reset();
}
