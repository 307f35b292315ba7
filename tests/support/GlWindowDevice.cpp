/*
 * Brings up an OpenGL device in a window on a virtual display and takes it down again. Start
 * builds a chain in which each link needs earlier ones: display, window, device, context,
 * surfaces, depth buffer, 3D device. The first link to fail ends it with a reason, and whatever
 * was already made stays in the members until destruction. Texture works through gl, so it needs a
 * Start that succeeded.
 */
#include "support/GlWindowDevice.h"

#include "platform/WindowMessages.h"

using namespace platform;

namespace {
bool Fail(std::string* error, const std::string& reason) {
    if (error) *error = reason;
    return false;
}
} // namespace

bool CGlWindowDevice::Start(std::string* error) {
    if (!xvfb.Ok()) return Fail(error, xvfb.Error());
    CWindow::SDesc desc;
    desc.title = "gl device";
    desc.width = kWidth;
    desc.height = kHeight;
    desc.openGl = true;
    std::string reason;
    window = CWindow::Create(desc, nullptr, &reason);
    if (!window || window->IsHeadless()) return Fail(error, "no SDL window: " + reason);
    window->Show(SW_SHOW);
    if (backend.CreateDevice(nullptr, device) != kGfxOk) return Fail(error, "no device");
    gl = static_cast<CGlGfxDevice*>(device.get());
    if (gl->SetCooperativeLevel(window.get(), kCoopNormal) != kGfxOk || !gl->HasContext())
        return Fail(error, "no OpenGL context");

    SSurfaceDesc primaryDesc;
    primaryDesc.fields = kDescCaps;
    primaryDesc.caps = kCapsPrimarySurface;
    SSurfaceDesc renderDesc;
    renderDesc.fields = kDescCaps | kDescWidth | kDescHeight | kDescPixelFormat;
    renderDesc.width = kWidth;
    renderDesc.height = kHeight;
    renderDesc.caps = kCapsOffscreenPlain | kCapsVideoMemory | kCaps3DDevice;
    // The order inside the condition matters: the primary must exist before its format can be
    // read, and that format completes renderDesc.
    if (gl->CreateSurface(primaryDesc, primary) != kGfxOk ||
        gl->GetPixelFormat(*primary, renderDesc.pixelFormat) != kGfxOk ||
        gl->CreateSurface(renderDesc, render) != kGfxOk)
        return Fail(error, "no primary or render surface");
    SSurfaceDesc depthDesc = renderDesc;
    depthDesc.caps = kCapsZBuffer | kCapsVideoMemory;
    depthDesc.pixelFormat = DescribePixelFormat(EPixelFormat::D24S8);
    GfxSurfacePtr depth;
    if (gl->CreateSurface(depthDesc, depth) != kGfxOk || gl->AddAttachedSurface(*render, depth) != kGfxOk)
        return Fail(error, "no depth buffer");
    if (gl->CreateDevice3D(kDevice3DHal, render, device3D) != kGfxOk) return Fail(error, "no 3D device");
    return true;
}

// Releases in reverse order of creation, so the 3D device goes before its surfaces and the window
// outlives the device drawing into it.
CGlWindowDevice::~CGlWindowDevice() {
    device3D.reset();
    render.reset();
    primary.reset();
    device.reset();
    window.reset();
}

GfxSurfacePtr CGlWindowDevice::Texture(EPixelFormat format, uint32_t width, uint32_t height,
                                       const std::vector<uint32_t>& packed) {
    SSurfaceDesc desc;
    desc.fields = kDescCaps | kDescWidth | kDescHeight | kDescPixelFormat;
    desc.width = width;
    desc.height = height;
    desc.caps = kCapsTexture;
    desc.pixelFormat = DescribePixelFormat(format);
    GfxSurfacePtr texture;
    if (gl->CreateSurface(desc, texture) != kGfxOk || !texture) return nullptr;
    SLockedRect locked;
    if (gl->Lock(*texture, nullptr, kLockWriteOnly, locked) != kGfxOk) return nullptr;
    // Pixels go row by row: with width 4, index 6 lands at x 2, y 1. Surplus values are ignored,
    // and a short list leaves the remaining pixels unwritten.
    for (uint32_t i = 0; i < packed.size() && i < width * height; ++i)
        texture->SetPixel(i % width, i / width, packed[i]);
    gl->Unlock(*texture);
    return texture;
}
