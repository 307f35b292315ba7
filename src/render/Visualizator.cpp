/*
 * Runs a frame from clearing to the end of the scene and stands between the drawing calls and the
 * 3D device. Create builds the transform library first, then the device, the matrix stacks, the
 * render states, the sun and the stage effects; the Draw methods answer 0 without a device.
 * SetView refills the stacks for a rectangle, BeginScene opens the scene and times the frame, the
 * Draw methods send vertices or hand the work to the object's own part, and EndScene flushes the
 * batches and reports the frame. Texture references, the gamma ramp and the recovery of lost
 * surfaces are handled here too.
 */
#include "render/Visualizator.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "app/Settings.h"
#include "core/Fatal.h"
#include "core/ReportOnce.h"
#include "figures/Figure.h"
#include "platform/Clock.h"
#include "platform/Process.h"
#include "render/Camera.h"
#include "render/GraphicsProcessor.h"
#include "render/Light.h"
#include "render/LineSet.h"
#include "render/RenderManagers.h"
#include "render/RenderStates.h"
#include "render/StatisticsRows.h"
#include "render/Texture.h"
#include "render/TextureManager.h"
#include "render/TransformLibrary.h"

using namespace platform;

namespace {

// The aspect ratio of the projection Create builds.
constexpr float kCreateAspect = 1.3333334f;

// Rounds to the nearest step and clamps, so 0.5 gives 128 and 2.0 gives 255.
uint8_t ChannelOf(float value) {
    return static_cast<uint8_t>(std::clamp<long>(std::lrint(value * 255.0f), 0, 255));
}

} // namespace

CVisualizator* GetVisualizator() {
    static CD3DVisualizator renderer;
    return &renderer;
}

platform::SGammaRamp ComputeGammaRamp(float brightness, float contrast, float gamma) {
    // The three settings are cut to −1..1 and halved. With 0 for each the curve stays straight and
    // entry i becomes i × 256.
    const double b = std::clamp(brightness, -1.0f, 1.0f) * 0.5;
    const double c = std::clamp(contrast, -1.0f, 1.0f) * 0.5;
    const double g = std::clamp(gamma, -1.0f, 1.0f) * 0.5;
    double k = std::fabs(c) * 4 + 1;
    if (c < 0) k = 1 / k;
    // Keeps the middle level in place, as 0.5 · k + (1 − k) / 2 = 0.5. Contrast 1 gives k = 3 and
    // the offset −1, so levels up to 1/3 turn black and those from 2/3 white.
    const double offset = (1 - k) * 0.5;
    double exponent = 1;
    // Positive gamma lifts the middle levels: 1 gives g = 0.5 and the exponent 1 / 3.5, while −1
    // gives 1 / 0.75. The denominators stay at 0.75 or above.
    if (g > 0)
        exponent = 1 / (5 * g + 1);
    else if (g < 0)
        exponent = 1 / (0.5 * g + 1);

    platform::SGammaRamp ramp;
    for (int i = 0; i < 256; ++i) {
        // Contrast is clamped before brightness is added; otherwise a level pushed past white by
        // contrast would use up part of a darkening.
        double x = std::clamp(std::pow(i / 255.0, exponent) * k + offset, 0.0, 1.0);
        x = std::clamp(x + b, 0.0, 1.0);
        // The small bias keeps exact products (i / 255 × 65280 = i × 256) from truncating one below.
        const auto entry = static_cast<uint16_t>(x * 65280 + 1e-7);
        ramp.red[i] = ramp.green[i] = ramp.blue[i] = entry;
    }
    return ramp;
}

// ---- CTextureRef

void CTextureRef::Assign(int32_t kind, std::string_view name) {
    // The old texture goes first, so a missing manager or an unknown texture leaves the reference
    // empty and not on its former texture.
    m_texture.Release();
    CTextureManager* manager = GetVisualizator()->GetTextureManager();
    if (!manager) return;
    CTexture* texture = manager->GetTexture(kind, name);
    if (!texture) return;
    texture->SetName(name);
    m_texture.Assign(texture);
}

int CTextureRef::FinalLoad() {
    CTexture* texture = m_texture.Get();
    // The lines below use the pointer and count on ReportFatalError not returning.
    if (!texture) ReportFatalError("Final loading data to NULL texture!\n");
    if (texture->IsLoaded()) return 1;
    CTextureManager* manager = GetVisualizator()->GetTextureManager();
    if (!manager) return 0;
    const int loaded = manager->LoadTexture(texture);
    // Effects, prints and the sky name their textures in the game's data: one that cannot
    // be loaded leaves them undrawn, and its name is told once.
    if (!loaded && FirstReportOf("texture reference " + texture->GetTextureName()))
        WarningPrint("The texture \"%s\" cannot be loaded: what names it is not drawn with it.\n",
                     texture->GetTextureName().c_str());
    return loaded;
}

// ---- CVisualizator, the base part

CVisualizator::~CVisualizator() {
    m_sunLight.Release();
    m_transformLibrary.Release();
}

int CVisualizator::Create(platform::CWindow* /*window*/, CSettings& /*settings*/) {
    // The transform library and the 2D processor are built in; there is no library
    // file to load and every processor this runs on has the instructions they use.
    m_transformLibrary.Assign(new CTransformLibrary);
    m_processor = &::GetGraphicsProcessor();
    return 1;
}

void CVisualizator::Destroy() {
    m_sunLight.Release();
    // The pipeline is not owned by the library and would keep its light, so the light has to be
    // taken back while the library still gives access to it.
    if (m_transformLibrary) m_transformLibrary->GetPipeline().SetLight(nullptr);
    m_transformLibrary.Release();
    m_processor = nullptr;
}

// The managers are borrowed and may come before or after Create: until then they are only stored,
// and Create passes them on to the device and the sun.
void CVisualizator::SetManagers(CTextureManager* textures, CLightManager* lights) {
    m_textureManager = textures;
    m_lightManager = lights;
    if (m_device) m_device->SetTextureManager(textures);
    // The sun belongs to the world's lights: it comes and goes with their manager.
    if (IsCreated()) MakeSunLight();
}

void CVisualizator::MakeSunLight() {
    if (!m_lightManager) {
        SetSunLight(nullptr);
        return;
    }
    // A sun already made by this manager is kept, so repeated calls from Create and SetManagers do
    // not add a second one.
    if (m_sunLight && m_sunLight->GetManager() == m_lightManager) return;
    CLight* sun = m_lightManager->CreateLight(CLight::kTypeSun);
    if (!sun) return;
    // The direction needs no unit length, since SetSunLight divides by it: (5, 5, −8) has a length
    // of about 10.68 and becomes (−0.47, −0.47, 0.75) toward the light.
    sun->SetDirectionalLight({1, 1, 1, 1}, {5, 5, -8});
    sun->SetRange(1000000.0f);
    // Range, squared range and attenuation belong together: 1000000 squared is 1e12, and the
    // attenuation is its inverse. Change one and the others must follow.
    sun->SetSquaredRange(1e12f);
    sun->SetAttenuation(1e-12f);
    SetSunLight(sun);
}

void CVisualizator::SetAmbientColor(uint32_t colour) {
    m_ambient = colour;
    if (!m_transformLibrary) return;
    constexpr float kScale = 1.0f / 255.0f;
    m_transformLibrary->GetPipeline().SetAmbient(static_cast<float>((colour >> 16) & 255) * kScale,
                                                 static_cast<float>((colour >> 8) & 255) * kScale,
                                                 static_cast<float>(colour & 255) * kScale);
}

void CVisualizator::SetSunLight(CLight* light) {
    // The reference holds the light, but the pipeline gets its direction and colour as they are
    // now; a later change to the light needs another call.
    m_sunLight.Assign(light);
    if (!m_transformLibrary) return;
    if (!light) {
        m_transformLibrary->GetPipeline().SetLight(nullptr);
        return;
    }
    // The pipeline lights with the direction toward the light.
    const SLightDescription& description = light->Description();
    STLDirectionalLight sun;
    CVector toward = description.direction * -1.0f;
    const float length = toward.Length();
    // A light without a direction would divide by 0, so it counts as shining from +z.
    sun.direction = length > 0 ? toward * (1.0f / length) : CVector{0, 0, 1};
    sun.red = description.diffuse.r;
    sun.green = description.diffuse.g;
    sun.blue = description.diffuse.b;
    m_transformLibrary->GetPipeline().SetLight(&sun);
}

void CVisualizator::SetFogRange(float start, float end) {
    if (m_transformLibrary) m_transformLibrary->GetPipeline().SetFogRange(start, end);
}

void CVisualizator::SetLighting(CLight* light, float red, float green, float blue) {
    SetSunLight(light);
    // Packs the channels as alpha, red, green and blue from the top byte down: (1, 0.5, 0) becomes
    // 0xFFFF8000.
    SetAmbientColor(0xFF000000u | static_cast<uint32_t>(ChannelOf(red)) << 16 |
                    static_cast<uint32_t>(ChannelOf(green)) << 8 | ChannelOf(blue));
}

// ---- CD3DVisualizator

CD3DVisualizator::~CD3DVisualizator() {
    // The effects were built on the device's pointer, so they go before the device, as in Destroy.
    m_effects.Release();
    m_device.Release();
}

int CD3DVisualizator::SetFogColor(uint32_t colour) {
    if (!m_device) return 0;
    if (const uint32_t result = m_device->SetRenderState(kRsFogColor, colour))
        ReportFatalD3DError(result, "Can't set fog color 0x%X.\n", colour);
    return 1;
}

// Expects empty stacks, since a push multiplies onto what is there; both callers clear them first.
// Stacks 6 to 8 get the single matrices, and 0, 1, 2 and 5 the products built from them.
void CD3DVisualizator::FillStacks(const SRect& rectangle, float aspect, float fieldOfView) {
    CTransformLibrary& library = *m_transformLibrary;
    const CCamera& camera = GetCamera();
    CMatrix4 projection, viewport, flip;
    CTransformLibrary::MakeProjection(projection, fieldOfView, aspect, camera.GetNearClip(),
                                      camera.GetFarClip());
    CTransformLibrary::MakeViewportMatrix(viewport, rectangle);
    CTransformLibrary::MakeFlipY(flip);
    library.PushMatrix(projection, CTransformLibrary::kStackProjection);
    library.PushMatrix(viewport, CTransformLibrary::kStackViewport);
    library.PushMatrix(flip, CTransformLibrary::kStackFlipY);
    // Pushes in the order 8, 7, 6 make viewport · flip · projection, so a point meets the
    // projection first. The flip and the viewport both negate y and cancel out: a projected y / w
    // of 1 lands at the bottom of the rectangle.
    for (size_t stack : {size_t{1}, size_t{0}})
        for (size_t source : {size_t{8}, size_t{7}, size_t{6}})
            library.PushMatrix(*library.GetTop(source), stack);
    // Without the viewport the product stops in clip space, which ClassifyBox and the clip-code
    // transforms need on stack 2.
    for (size_t stack : {size_t{2}, size_t{5}})
        for (size_t source : {size_t{7}, size_t{6}}) library.PushMatrix(*library.GetTop(source), stack);

    CTLPipeline& pipeline = library.GetPipeline();
    pipeline.SetProjection(projection, false);
    pipeline.SetViewportSize(static_cast<float>(rectangle.Width()), static_cast<float>(rectangle.Height()));
}

void CD3DVisualizator::SetView(const SRect& rectangle, float fieldOfView) {
    if (!m_transformLibrary) return;
    m_transformLibrary->ClearStacks();
    // Zero stands for the camera's own field of view. The rectangle must have a height, as the
    // aspect divides by it: 800 × 600 gives 1.333.
    const float field = fieldOfView != 0.0f ? fieldOfView : GetCamera().GetFieldOfView();
    const float aspect = static_cast<float>(rectangle.Width()) / static_cast<float>(rectangle.Height());
    FillStacks(rectangle, aspect, field);
}

int CD3DVisualizator::Create(platform::CWindow* window, CSettings& settings) {
    if (!CVisualizator::Create(window, settings)) return 0;
    try {
        EnumerateDrivers();
        const SDriverRecord* driver = FindHardware3DDriver();
        if (!driver) ReportFatalError("Can't find any driver with HW 3D.\n");
        // An index of −1 keeps the hardware driver found above, and that search must succeed even
        // when an index is set.
        if (settings.drawingTarget != -1) driver = GetDriverByIndex(settings.drawingTarget);
        m_device.Assign(new CDXDirect3DDevice(window, driver->GetGuid(), settings.fullScreen != 0,
                                              settings.windowWidth, settings.windowHeight,
                                              settings.colorDepth, 0, 1, settings.zBufferDepth, 0));
        m_device->SetTransformLibrary(m_transformLibrary.Get());
        m_device->SetTextureManager(m_textureManager);

        m_transformLibrary->ClearStacks();
        // The first view uses the fixed 4:3 aspect whatever the rectangle; SetView works the
        // aspect out from its own.
        FillStacks(m_device->GetViewRect(), kCreateAspect, GetCamera().GetFieldOfView());
        SetFogRange(settings.dayFogStartDistance, settings.farClipDistance);
        SetRenderStates(settings);
    } catch (const CDXException& error) {
        m_device.Release();
        ReportFatalError("%s", error.GetText().c_str());
    }

    m_flags |= kFlagCreated;
    m_frameTime = 0;
    m_longestFrame = 0;
    m_averageFrame = 0;
    m_totalTime = 0;
    m_frameCount = 0;
    // Larger than a real frame time, so the first frame that is not 0 ms long replaces it.
    m_shortestFrame = 0x80000000u;
    m_previousFrameStart = platform::TimeGetTime();
    m_windowTime = 0;
    m_windowFrames = 0;

    MakeSunLight();
    SetAmbientColor(0xFF323232u);
    m_effects.Assign(new CD3DStageEffects(m_device.Get(), settings.drawingTarget != 0));
    return 1;
}

void CD3DVisualizator::SetRenderStates(CSettings& settings) {
    CDXDirect3DDevice& device = *m_device;
    device.SetRenderState(kRsZEnable, device.GetZBufferMode());
    device.SetRenderState(kRsZWriteEnable, 1);
    device.SetRenderState(kRsFillMode, kFillSolid);
    device.SetRenderState(kRsShadeMode, kShadeGouraud);

    SDevice3DDesc caps;
    if (const uint32_t result = device.GetDeviceDescription(caps))
        ReportFatalD3DError(result, "Can't get device description.\n");
    SGfxDriverCaps driverCaps;
    // Writes back into the caller's settings: if the driver has no mipmaps the choice is turned
    // off there too, and the loop below then disables the mip filter.
    if (device.GetDevice()->GetCaps(driverCaps) == kGfxOk && !driverCaps.mipMaps) settings.mipmapping = 0;

    const bool knownFilter = settings.filtering >= 0 && settings.filtering <= 2;
    for (uint32_t stage = 0; stage < caps.maxSimultaneousTextures && stage < kTextureStages; ++stage) {
        if (settings.filtering == 0 || settings.filtering == 1 || settings.filtering == 2) {
            // Filtering 1 and 2 both give linear; other values leave these two filters as the
            // device has them.
            const uint32_t filter = settings.filtering == 0 ? kFilterPoint : kFilterLinear;
            device.SetTextureStageState(stage, kTssMinFilter, filter);
            device.SetTextureStageState(stage, kTssMagFilter, filter);
        }
        if (settings.mipmapping != 0 && knownFilter)
            device.SetTextureStageState(stage, kTssMipFilter, kFilterPoint);
        else if (settings.mipmapping == 0)
            device.SetTextureStageState(stage, kTssMipFilter, kFilterNone);
    }

    // Starting values for drawing: source one and destination zero make a drawn pixel replace the
    // old one although blending is on, and the alpha test lets only alpha above 200 through.
    // Device lighting is off because the pipeline lights the vertices.
    const std::pair<uint32_t, uint32_t> states[] = {
        {kRsAlphaBlendEnable, 1},
        {kRsAlphaTestEnable, 1},
        {kRsAlphaFunc, kCmpGreater},
        {kRsAlphaRef, 200},
        {kRsSrcBlend, kBlendOne},
        {kRsDestBlend, kBlendZero},
        {kRsCullMode, kCullClockwise},
        {kRsSpecularEnable, static_cast<uint32_t>(settings.specular)},
        {kRsDitherEnable, static_cast<uint32_t>(settings.dithering)},
        {kRsTexturePerspective, static_cast<uint32_t>(settings.perspectiveCorrection)},
        {kRsAntialias, settings.antialiasing != 0 ? kAntialiasSortIndependent : kAntialiasNone},
        {kRsFogEnable, 1},
        {kRsFogVertexMode, kFogLinear},
        {kRsFogColor, 0},
        {kRsExtents, 0},
        {kRsClipping, 0},
        {kRsLighting, 0},
        {kRsAmbient, 0},
    };
    for (const auto& [state, value] : states) device.SetRenderState(state, value);
}

void CD3DVisualizator::Destroy() {
    CVisualizator::Destroy();
    m_flags &= ~kFlagCreated;
    m_effects.Release();
    m_device.Release();
}

int CD3DVisualizator::BeginScene() {
    if (!IsActive() || !m_device) return 0;
    CDXDirectDrawSurface* render = m_device->GetRenderSurface();
    if (!render || !render->GetSurface()) return 0;
    {
        // Surfaces lost to a display change come back first; drawing waits while they cannot.
        std::lock_guard lock(RenderDeviceLock());
        // A return here comes before the timing, so the wait counts toward the next frame that is
        // drawn.
        if (render->IsLost() != 0 && m_device->RestoreAllSurfaces() != 0) return 0;
    }

    const uint32_t now = platform::TimeGetTime();
    m_frameStart = now;
    m_frameTime = now - m_previousFrameStart;
    // Frames of 0 ms do not count as the shortest, and pauses of 1000 ms or more do not count as
    // the longest; both still enter the totals.
    if (m_frameTime != 0 && m_frameTime < m_shortestFrame) m_shortestFrame = m_frameTime;
    if (m_frameTime > m_longestFrame && m_frameTime < 1000) m_longestFrame = m_frameTime;
    m_totalTime += m_frameTime;
    ++m_frameCount;
    m_windowTime += m_frameTime;
    ++m_windowFrames;
    // Averages over windows of at least a second: 50 frames in 1000 ms give 20 ms. The frame count
    // was raised just above, so the division is not by 0.
    if (m_windowTime >= 1000) {
        m_averageFrame = m_windowTime / m_windowFrames;
        m_windowTime = 0;
        m_windowFrames = 0;
    }

    Clear();
    m_device->ResetStatistics();
    IGfxDevice3D& device = *m_device->GetDevice3D();
    uint32_t result = 0;
    {
        std::lock_guard lock(RenderDeviceLock());
        result = device.BeginScene();
    }
    m_device->SetLastResult(result);
    // The last scene was left open. What is batched still belongs to it, so both batches are
    // flushed before it is ended and a new one begun.
    if (result == kGfxErrSceneInScene) {
        m_device->FlushBatch();
        m_device->FlushBatch2();
        std::lock_guard lock(RenderDeviceLock());
        const uint32_t ended = device.EndScene();
        if (ended != kGfxOk && ended != kGfxErrSceneEndFailed)
            ReportFatalD3DError(ended, "Can't end scene.\n");
        m_device->SetLastResult(device.BeginScene());
    } else if (result != kGfxOk) {
        ReportFatalD3DError(result, "Can't begin scene.\n");
    }
    return 1;
}

int CD3DVisualizator::EndScene() {
    if (!m_device) return 1;
    // The batches go first, as what they hold can only be drawn while the scene is open.
    m_device->FlushBatch();
    m_device->FlushBatch2();
    uint32_t result = 0;
    {
        std::lock_guard lock(RenderDeviceLock());
        result = m_device->GetDevice3D()->EndScene();
    }
    m_device->SetLastResult(result);
    if (result != kGfxOk && result != kGfxErrSceneEndFailed)
        ReportFatalD3DError(result, "Can't end scene.\n");

    const SFrameStatistics& statistics = m_device->GetStatistics();
    CStatisticsRows& rows = GetStatisticsRows();
    rows.SetValue("FPS", FormatLimitedF("%g", 1000.0 / m_frameTime));
    rows.SetValue("num verts", FormatLimitedF("%d", static_cast<int>(statistics.vertices)));
    rows.SetValue("num trias", FormatLimitedF("%d", static_cast<int>(statistics.triangles)));
    // Frame time runs from start to start and so includes the work between scenes. After Create
    // only EndScene moves this mark.
    m_previousFrameStart = m_frameStart;
    return 1;
}

void CD3DVisualizator::SetAmbientColor(uint32_t colour) {
    CVisualizator::SetAmbientColor(colour);
    if (m_device) m_device->SetAmbientColour(colour);
}

int CD3DVisualizator::Clear() {
    if (!m_device) return 1;
    // Stencil is asked for only when the device has one, since Direct3D fails a clear of a missing
    // stencil buffer.
    const uint32_t flags = kClearTarget | kClearZBuffer | (m_device->HasStencil() ? kClearStencil : 0);
    std::lock_guard lock(RenderDeviceLock());
    m_device->SetLastResult(m_device->GetDevice3D()->Clear({}, flags, m_background, 1.0f, 0));
    return 1;
}

uint32_t CD3DVisualizator::GetZBufferMode() const {
    return m_device ? m_device->GetZBufferMode() : 0;
}

int CD3DVisualizator::SetBlendMode(uint32_t source, uint32_t destination) {
    if (!m_device) return 0;
    if (const uint32_t result = m_device->SetRenderState(kRsSrcBlend, source))
        ReportFatalD3DError(result, "Can't set source alpha blend mode.\n");
    if (const uint32_t result = m_device->SetRenderState(kRsDestBlend, destination))
        ReportFatalD3DError(result, "Can't set destination alpha blend mode.\n");
    return 1;
}

int CD3DVisualizator::SetTexture(uint32_t stage, CTexture* texture) {
    if (!m_device) return 0;
    return m_device->BindStageTexture(stage, texture);
}

int CD3DVisualizator::DrawTriangles(std::span<STLVertex> vertices, std::span<const uint16_t> indices) {
    if (!m_device) return 0;
    // The pipeline works on the caller's own vertices here, so an array that is drawn twice is
    // also processed twice.
    if (m_device->GetPostProcess() && m_transformLibrary)
        m_transformLibrary->GetPipeline().PostProcess(vertices, vertices.size());
    // The indices are checked against the number of vertices, and the triangle count comes from
    // what the check returns, not from what was passed.
    const std::span<const uint16_t> checked = m_device->CheckedIndices(indices, vertices.size());
    m_device->DrawVertices(
        EPrimitive::TriangleList, kFvfTextured, VertexBytes(std::span<const STLVertex>(vertices)),
        static_cast<uint32_t>(vertices.size()), checked, static_cast<uint32_t>(checked.size() / 3));
    return 1;
}

int CD3DVisualizator::DrawFigure(CFigure* figure, std::span<CLight* const> lights, CMaterial* material,
                                 uint8_t alpha, SRect* rect, CTexture* textureA, CTexture* textureB) {
    if (!figure || !m_device) return 0;
    // A hidden figure counts as drawn and answers 1; a missing figure, device or client part
    // answers 0.
    if (figure->GetFlags() & CFigure::kFlagHidden) return 1;
    CFigureClientSpecific* part = figure->GetClientPart();
    return part ? part->DrawLit(m_device.Get(), lights, material, alpha, rect, textureA, textureB) : 0;
}

int CD3DVisualizator::DrawFigureBounded(CFigure* figure, const CQuaternion* orientation,
                                        const CVector* position, CMaterial* material, uint8_t alpha,
                                        SRect* rect) {
    if (!figure || !m_device) return 0;
    if (figure->GetFlags() & CFigure::kFlagHidden) return 1;
    CFigureClientSpecific* part = figure->GetClientPart();
    return part ? part->Draw(m_device.Get(), orientation, position, material, alpha, rect) : 0;
}

int CD3DVisualizator::DrawLineSet(CLineSet& lines) {
    if (!m_device || !m_transformLibrary) return 0;
    return lines.Draw(*m_transformLibrary, *m_device);
}

int CD3DVisualizator::DrawRect(int32_t left, int32_t top, int32_t right, int32_t bottom, uint8_t alpha,
                               bool outline) {
    if (right < left || bottom < top || !m_device) return 0;
    CDXDirect3DDevice& device = *m_device;
    const auto f = [](int32_t value) { return static_cast<float>(value); };
    // With an outline the fill draws in by one pixel on each side to leave room for it: 10..20
    // becomes 11..19.
    const int32_t inset = outline ? 1 : 0;
    const float x0 = f(left + inset), y0 = f(top + inset), x1 = f(right - inset), y1 = f(bottom - inset);
    const uint32_t fill = static_cast<uint32_t>(alpha) << 24;
    const SColouredVertex quad[4] = {
        {x0, y0, 0, 1, fill}, {x0, y1, 0, 1, fill}, {x1, y1, 0, 1, fill}, {x1, y0, 0, 1, fill}};
    static constexpr uint16_t kQuadIndices[6] = {0, 1, 2, 0, 2, 3};
    // A texture left on stage 0 by an earlier draw would otherwise be multiplied into the fill.
    if (device.GetStageSurface(0)) device.BindStageSurface(0, nullptr);
    device.SetRenderState(kRsZBias, 0);
    device.DrawVertices(EPrimitive::TriangleList, kFvfColoured, VertexBytes(quad), 4, kQuadIndices, 2);
    if (outline) {
        constexpr uint32_t kWhite = 0xFFFFFFFFu;
        const SColouredVertex frame[5] = {{f(left), f(top), 0, 1, kWhite},
                                          {f(left), f(bottom), 0, 1, kWhite},
                                          {f(right), f(bottom), 0, 1, kWhite},
                                          {f(right), f(top), 0, 1, kWhite},
                                          {f(left), f(top), 0, 1, kWhite}};
        device.SetRenderState(kRsShadeMode, kShadeFlat);
        // The bias lifts the frame over the fill, which has the same depth 0. The calls after the
        // draw set fixed values, not saved ones, so other drawing must expect modulate, Gouraud
        // shading and bias 0.
        device.SetRenderState(kRsZBias, 1);
        device.SetTextureStageState(0, kTssColorOp, kTopDisable);
        device.SetTextureStageState(0, kTssAlphaOp, kTopDisable);
        device.DrawVertices(EPrimitive::LineStrip, kFvfColoured, VertexBytes(frame), 5, {}, 1);
        device.SetTextureStageState(0, kTssColorOp, kTopModulate);
        device.SetTextureStageState(0, kTssAlphaOp, kTopModulate);
        device.SetRenderState(kRsShadeMode, kShadeGouraud);
        device.SetRenderState(kRsZBias, 0);
    }
    return 1;
}

int CD3DVisualizator::DrawPolyline(std::span<const SScreenPoint> points, uint32_t colour) {
    if (points.size() < 2 || !m_device) return 0;
    // Line strips of more points than 16-bit counts reach are cut at that length.
    const size_t count = std::min<size_t>(points.size(), 65535);
    std::vector<SColouredVertex> vertices(count);
    // The alpha is forced to 255, so the colour can come as plain RGB: 0x00FF00 is drawn as
    // 0xFF00FF00.
    for (size_t k = 0; k < count; ++k)
        vertices[k] = {static_cast<float>(points[k].x), static_cast<float>(points[k].y), 0, 1,
                       colour | 0xFF000000u};
    CDXDirect3DDevice& device = *m_device;
    // Switches texturing off for the line; the last two calls set it back to modulate for the
    // textured drawing that follows.
    device.SetTextureStageState(0, kTssColorOp, kTopDisable);
    device.SetTextureStageState(0, kTssAlphaOp, kTopDisable);
    device.DrawVertices(EPrimitive::LineStrip, kFvfColoured, VertexBytes(vertices),
                        static_cast<uint32_t>(count), {}, static_cast<uint32_t>(count / 3));
    device.SetTextureStageState(0, kTssColorOp, kTopModulate);
    device.SetTextureStageState(0, kTssAlphaOp, kTopModulate);
    return 1;
}

int CD3DVisualizator::DrawPicture(CTexture* texture, float x, float y, float scale) {
    if (!texture || !m_device) return 0;
    const float w = static_cast<float>(texture->GetWidth()) * scale;
    const float h = static_cast<float>(texture->GetHeight()) * scale;
    constexpr uint32_t kWhite = 0xFFFFFFFFu, kNoFog = 0xFF000000u;
    // The corners follow a strip's order: left pair, then right pair, top before bottom. 255 in
    // the specular alpha means no fog, as Direct3D takes the fog factor of transformed vertices
    // from there.
    const STLVertex quad[4] = {{x, y, 0.9f, 1, kWhite, kNoFog, 0, 0},
                               {x, y + h, 0.9f, 1, kWhite, kNoFog, 0, 1},
                               {x + w, y, 0.9f, 1, kWhite, kNoFog, 1, 0},
                               {x + w, y + h, 0.9f, 1, kWhite, kNoFog, 1, 1}};
    SetTexture(0, texture);
    m_device->DrawVertices(EPrimitive::TriangleStrip, kFvfTextured, VertexBytes(quad), 4, {}, 1);
    return 1;
}

// Builds a flat triangular ring around p, spanned by d and e, and sends it as a mesh. Its height
// is that of p raised by 0.3; the z of d and e is ignored.
int CD3DVisualizator::DrawMarker(const CVector& p, float s, const CVector& d, const CVector& e) {
    if (!m_device) return 0;
    const auto at = [&](float along, float across) {
        return CVector{p.x + along * d.x + across * e.x, p.y + along * d.y + across * e.y, p.z + 0.3f};
    };
    // Corners 0 to 2 are the outer triangle and 3 to 5 the inner: with s = 3 they lie at (3, 2),
    // (−3, 2), (0, −5) and (2, 1.4), (−2, 1.4), (0, −4). The last two only fill the second block
    // of four; no face uses them.
    const CVector corners[8] = {at(s, 2 * s / 3),
                                at(-s, 2 * s / 3),
                                at(0, -5 * s / 3),
                                at(2 * s / 3, 1.4f * s / 3),
                                at(-2 * s / 3, 1.4f * s / 3),
                                at(0, -4 * s / 3),
                                p,
                                p};
    SPositionBlock blocks[2];
    for (size_t k = 0; k < 8; ++k) {
        blocks[k / 4].x[k % 4] = corners[k].x;
        blocks[k / 4].y[k % 4] = corners[k].y;
        blocks[k / 4].z[k % 4] = corners[k].z;
    }
    // Two triangles for each side of the ring; the inner triangle 3, 4, 5 is left open.
    static constexpr uint16_t kFaces[18] = {0, 4, 3, 0, 1, 4, 1, 5, 4, 1, 2, 5, 2, 3, 5, 2, 0, 3};
    static constexpr STexturePair kTextures[8] = {};
    CPolygonMeshRecord record;
    record.positions = blocks;
    record.textures = kTextures;
    record.indices = kFaces;
    record.diffuse = 0x8000FF00u;
    record.specular = 0xFF000000u;
    record.zScale = 1.0f;
    m_device->DrawPolygonMesh(record);
    return 1;
}

bool CD3DVisualizator::SetGamma(float brightness, float contrast, float gamma) {
    if (!m_device) return false;
    IGfxDevice* device = m_device->GetDevice();
    SGfxDriverCaps caps;
    // Without gamma support the members stay as they were, so GetGamma goes on answering the last
    // values taken.
    if (device->GetCaps(caps) != 0 || !caps.primaryGamma) return false;
    m_brightness = brightness;
    m_contrast = contrast;
    m_gamma = gamma;
    const uint32_t flags = caps.calibrateGamma ? kGammaCalibrate : 0;
    return device->SetGammaRamp(ComputeGammaRamp(brightness, contrast, gamma), flags) == 0;
}

void CD3DVisualizator::GetGamma(float& brightness, float& contrast, float& gamma) const {
    brightness = m_brightness;
    contrast = m_contrast;
    gamma = m_gamma;
}

// The order matters: cooperative level and display mode come back first, since DirectDraw cannot
// restore surfaces made in another mode, then the surfaces, then the textures.
bool CD3DVisualizator::RestoreSurfaces() {
    if (!m_device) return false;
    CDXDirectDraw& display = *m_device;
    if (display.IsFullScreen()) {
        try {
            const SRect view = display.GetViewRect();
            display.SetCooperativeLevel(true, &view);
        } catch (const CDXException& error) {
            ReportFatalError("%s", error.GetText().c_str());
        }
        if (CDXDirectDrawSurface* back = display.GetRenderSurface())
            display.SetDisplayMode(back->GetWidth(), back->GetHeight(), back->GetBitsPerPixel(), 0);
    }
    {
        std::lock_guard lock(RenderDeviceLock());
        display.RestoreAllSurfaces();
    }
    // Each display surface once more; what they answer changes nothing.
    if (CDXDirectDrawSurface* primary = display.GetPrimarySurface()) primary->Restore();
    if (CDXDirectDrawSurface* back = display.GetRenderSurface()) back->Restore();
    if (CDXDirectDrawSurface* depth = m_device->GetZBuffer()) depth->Restore();
    // Restoring gives back the memory but not its contents, so the textures are loaded again; with
    // no manager there are none to load and the answer is true.
    return m_textureManager ? m_textureManager->ReloadAllTextures() != 0 : true;
}
