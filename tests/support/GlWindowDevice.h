#pragma once

#include <memory>
#include <string>

#include "platform/GlDevice.h"
#include "platform/Window.h"
#include "support/XvfbDisplay.h"

// An OpenGL device drawing into an 800 x 600 window on a virtual display, as the
// renderer sets it up: a primary surface, an off-screen 3D render surface of the
// primary's format with a 24/8 depth buffer, and a hardware 3D device on it.
class CGlWindowDevice {
public:
    static constexpr uint32_t kWidth = 800;
    static constexpr uint32_t kHeight = 600;

    // False, with the reason in *error, when a step fails.
    bool Start(std::string* error);
    ~CGlWindowDevice();

    CXvfbDisplay xvfb;
    std::unique_ptr<platform::CWindow> window;
    platform::CGlGfxBackend backend;
    std::unique_ptr<platform::IGfxDevice> device;
    platform::CGlGfxDevice* gl = nullptr;
    platform::GfxSurfacePtr primary;
    platform::GfxSurfacePtr render;
    std::unique_ptr<platform::IGfxDevice3D> device3D;

    // A texture of the format holding the packed pixels, written through a lock.
    platform::GfxSurfacePtr Texture(platform::EPixelFormat format, uint32_t width, uint32_t height,
                                    const std::vector<uint32_t>& packed);
};
