/*
 * Draws one frame of the client's world and derives the light and fog that go with the game hour.
 * Draw leads: it works out the day light, puts the camera's view on the transform stacks, then
 * draws sky, ground, objects, water, effects and flying numbers in that order. The object pass
 * sorts what stands near the camera into buckets by class, picks a limited number of static
 * objects for relighting, and draws the figures, prints and shadows from there, leaving screen
 * rectangles in the pick list. The buckets hold plain pointers and are filled and emptied inside
 * that pass. The remaining code gathers the ground and deck triangles a shadow falls on and
 * manages statistics rows, wireframe mode and the ids of drawn effects.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/Settings.h"
#include "core/CrtRandom.h"
#include "effects/Effect.h"
#include "effects/EffectManager.h"
#include "effects/Lightning.h"
#include "figures/Animation.h"
#include "net/Player.h"
#include "objects/MapObject.h"
#include "objects/MapObjectManager.h"
#include "objects/Unit.h"
#include "platform/Clock.h"
#include "render/Camera.h"
#include "render/Direct3DDevice.h"
#include "render/Light.h"
#include "render/Terrain.h"
#include "render/TransformLibrary.h"
#include "render/Visualizator.h"
#include "ui/FlyingHitPoints.h"
#include "ui/StatisticsPanel.h"
#include "world/MainLoop.h"
#include "world/WorldClient.h"

using namespace platform;

namespace {

// Half the side of the square around the viewer that is considered at all; the grid walk for
// objects and both terrain passes share it, so ground and objects end at the same distance.
constexpr float kVisitRadius = 100.0f;
// The shift of the shadows along the camera's z axis. Without it they would lie exactly in the
// surface they fall on, and the depth test would let the two flicker.
constexpr float kShadowOffset = -0.02f;
// Once an id this high is registered, AllocateDrawnEffectId stops counting up and draws random ids
// instead.
constexpr int32_t kHighestSequentialEffectId = 1999999999;

// The device state blocks the world drawing switches between.
uint32_t DefaultBlock() {
    return StateBlockTextureDiffuse;
}
uint32_t TerrainBlock() {
    return StateBlockTextureCurrent;
}
uint32_t EffectBlock() {
    return StateBlockTextureAlpha;
}

CDXDirect3DDevice* DeviceOf(CVisualizator* renderer) {
    return renderer ? renderer->GetDevice() : nullptr;
}

// Does nothing without a device, as ApplyBlock does, so the passes can run through their steps and
// fill the draw log with no device behind the renderer.
void SetState(CDXDirect3DDevice* device, uint32_t state, uint32_t value) {
    if (device) device->SetRenderState(state, value);
}

// A block of 0 is skipped as well, leaving the device's current state as it is.
void ApplyBlock(CDXDirect3DDevice* device, uint32_t block) {
    if (device && block) device->ApplyStateBlock(block);
}

// Blends all four channels, alpha included. The factor is not clamped: 0 gives a, 1 gives b, and a
// caller has to stay between them.
CLightColor Lerp(const CLightColor& a, const CLightColor& b, float f) {
    return {a.r + f * (b.r - a.r), a.g + f * (b.g - a.g), a.b + f * (b.b - a.b), a.a + f * (b.a - a.a)};
}

// Alpha is left out on purpose of the test: a black table entry counts as unset whatever its alpha
// is.
bool IsZero(const CLightColor& colour) {
    return colour.r == 0 && colour.g == 0 && colour.b == 0;
}

std::array<float, 4> AsArray(const CLightColor& colour) {
    return {colour.r, colour.g, colour.b, colour.a};
}

// Rounds to the nearest step before clamping, so values outside 0..1 saturate instead of wrapping:
// 1.2 becomes 306 and then 255, and -0.1 becomes 0.
uint8_t ChannelByte(float value) {
    return static_cast<uint8_t>(std::clamp(std::lrint(value * 255.0f), 0L, 255L));
}

} // namespace

// A class without a case of its own lands in kBucketOther, which DrawObjects draws without screen
// rectangles. A new class that must be pickable by its rectangle therefore needs a bucket that is
// drawn with them, as units and levers are.
CWorldClient::EBucket CWorldClient::BucketOf(int classId) {
    switch (classId) {
    case CUnit::kClassId:
        return kBucketUnits;
    case kTreeClassId:
        return kBucketTrees;
    case kBuildingClassId:
        return kBucketBuildings;
    case kLeverClassId:
        return kBucketLevers;
    default:
        return kBucketOther;
    }
}

// Three straight pieces that meet at 4 and 20 o'clock, so the light does not jump: 75 degrees at
// midnight, 30 at 4, 60 at noon, 30 at 20 and 75 again at 24. The angle stays above the horizon at
// night too, so shadows keep a finite length.
float CWorldClient::LightElevation(float hour) {
    if (hour < 4) return 30 + 45 * (4 - hour) / 4;
    if (hour <= 20) return 30 * (2 - std::fabs(hour - 12) / 8);
    return 30 + 45 * (hour - 20) / 4;
}

// Constant from 22 to 2 and from 6 to 18, with a linear ramp of four hours between. With night 40
// and day 80, hour 4 gives 40 + 2/4 * 40 = 60, and hour 20 gives 80 - 2/4 * 40 = 60. The order of
// the tests matters: the ramps rely on the constant hours being handled already.
float CWorldClient::FogStart(float hour, float night, float day) {
    if (hour >= 22 || hour <= 2) return night;
    if (hour >= 6 && hour <= 18) return day;
    if (hour < 6) return night + (hour - 2) / 4 * (day - night);
    return day - (hour - 18) / 4 * (day - night);
}

// Submits what both batches hold. Geometry still waiting in a batch would be drawn with whatever
// state is set by then, so this belongs before a change of state that must not touch it.
void CWorldClient::Flush() {
    if (CDXDirect3DDevice* device = DeviceOf(GetVisualizator())) {
        device->FlushBatch();
        device->FlushBatch2();
    }
}

// Keeps the pointer and not the text, so a step must be a string literal or something else that
// outlives the log.
void CWorldClient::NoteDrawStep(const char* step) {
    m_drawLog.push_back(step);
}

// Computes the light of the current hour and hands it to the renderer, the sky and, once an hour,
// the terrain. Draw calls it before any geometry, because the fog, the sun and the relight flags
// set here apply to the frame that follows.
void CWorldClient::UpdateDayLight() {
    CVisualizator* renderer = GetVisualizator();
    if (!renderer || !renderer->IsCreated()) return;
    UpdateExitMarkers();
    const CSettings& settings = GetSettings();
    const float hour = static_cast<float>(GetHour());
    // The hour has gone back, as after midnight: 23 is greater than 0.1. Setting -1 makes the
    // difference below at least 1, so the new day is relit at once.
    if (m_lastRelitHour > hour) m_lastRelitHour = -1;

    const bool cave = m_zoneMode == 1;
    m_fogStart = cave ? settings.dayFogStartDistance
                      : FogStart(hour, settings.nightFogStartDistance, settings.dayFogStartDistance);
    renderer->SetFogRange(m_fogStart, settings.farClipDistance);

    // A cave has no time of day: its light direction is fixed, and further down both table indices
    // and the blend factor are 0, so the first entry of the tables is used unblended.
    if (cave) {
        m_lightDirection = {0.5f, 0.5f, -0.7071068f};
    } else {
        // The elevation tilts the light and the hour turns it once around in 24 hours. Noon has a
        // = 60 and b = 180 degrees, which gives (-0.5, 0, -0.87). The vector has unit length by
        // construction and points downwards, away from the sun.
        const float a = LightElevation(hour) * std::numbers::pi_v<float> / 180;
        const float b = 2 * std::numbers::pi_v<float> * hour / 24;
        m_lightDirection = {std::cos(a) * std::cos(b), std::cos(a) * std::sin(b), -std::sin(a)};
    }

    // The hour is split into a table entry and the way to the next: 13.25 blends entries 13 and 14
    // by 0.25. The last entry wraps around, so 23.5 lies halfway between 23 and 0.
    const size_t h = cave ? 0 : static_cast<size_t>(std::clamp(static_cast<int>(std::floor(hour)), 0, 23));
    const size_t next = cave ? 0 : (h + 1) % 24;
    const float f = cave ? 0 : hour - static_cast<float>(h);
    const CLightTable& sun = m_lightTables[0];
    const CLightTable& ambient = m_lightTables[1];
    const CLightTable& sky = m_lightTables[2];
    m_sunlight = Lerp(sun[h], sun[next], f);
    // Without an ambient entry for this hour the ambient light is 80 percent of the sunlight,
    // which is already blended here; the sun must therefore be computed first. Only the current
    // hour's entry decides, not the next one.
    if (IsZero(ambient[h]))
        m_ambient = {0.8f * m_sunlight.r, 0.8f * m_sunlight.g, 0.8f * m_sunlight.b, m_sunlight.a};
    else
        m_ambient = Lerp(ambient[h], ambient[next], f);
    m_skyColour = Lerp(sky[h], sky[next], f);

    if (CLight* light = renderer->GetSunLight()) {
        light->SetDirectionalLight({m_sunlight.r, m_sunlight.g, m_sunlight.b, 1}, m_lightDirection);
        renderer->SetLighting(light, m_ambient.r, m_ambient.g, m_ambient.b);
    }
    // An opaque colour with alpha in the top byte, then red, green and blue. Background and fog
    // get the same value, so that distant geometry fades into what is behind it without an edge.
    const uint32_t background = 0xFF000000u | uint32_t{ChannelByte(m_skyColour.r)} << 16 |
                                uint32_t{ChannelByte(m_skyColour.g)} << 8 | ChannelByte(m_skyColour.b);
    renderer->SetBackgroundColour(background);
    renderer->SetFogColor(background);
    if (m_sky && m_sky->GetFigure())
        m_sky->SetLighting(m_lightDirection, AsArray(m_skyColour), AsArray(m_sunlight), AsArray(m_ambient));

    // The floor ties relighting to full hours: a first pass at 13.9 stores 13, and the next comes
    // at 14.0 rather than 14.9. The value -1 makes any hour qualify. Since the flags are cleared
    // here, the object pass of the same frame already works with them.
    if (hour - m_lastRelitHour >= 1) {
        m_lastRelitHour = std::floor(hour);
        if (m_terrain && m_terrain->IsLoaded())
            m_terrain->SetSun(renderer->GetSunLight(), {m_ambient.r, m_ambient.g, m_ambient.b, 1});
        // Static objects keep their lighting and shadows until told: a new hour's sun
        // (the zone's first one included) lights them and casts their shadows again.
        if (CMapObjectManager* objects = GetMapObjectManager()) {
            CInstantIterator iterator;
            for (CBaseObject* object = iterator.First(objects); object; object = iterator.Next())
                if (object->GetFlags() & ObjectFlag::kStatic)
                    object->SetFlags(object->GetFlags() & ~ObjectFlag::kTransformsCached);
        }
        NoteDrawStep("relight terrain");
    }
}

// Draws the frame in a fixed order, with the log telling which steps were reached. The log is
// cleared before the checks, so a frame given up for lack of a renderer, transform library or
// camera leaves it empty.
void CWorldClient::Draw() {
    m_drawLog.clear();
    CVisualizator* renderer = GetVisualizator();
    CTransformLibrary* library = renderer ? renderer->GetTransformLibrary() : nullptr;
    CDXDirect3DDevice* device = DeviceOf(renderer);
    CCamera* camera = m_camera.Get();
    if (!renderer || !library || !camera) return;
    const uint32_t flags = GetFlags();

    UpdateDayLight();
    NoteDrawStep("day light");
    Flush();

    CMatrix4 view;
    CTransformLibrary::MakeViewMatrix(view, *camera);
    // The view on this stack outlives the frame because picking reads it later. The last frame's
    // matrix is removed only now, which keeps the stack at one entry instead of growing with the
    // frames.
    if (library->GetDepth(kViewStack) > 0) library->PopMatrix(kViewStack);
    library->PushMatrix(view, kViewStack);
    // A push can fail, so its result is kept and only a successful one is popped at the end;
    // popping regardless would take away a matrix that belongs to someone else.
    const bool onScreen = library->PushMatrix(view, CTransformLibrary::kStackScreen);
    const bool onClip = library->PushMatrix(view, CTransformLibrary::kStackClip);
    NoteDrawStep("view");

    const CVector eye = camera->GetEye();
    if ((flags & kRenderSky) && m_sky) {
        SetState(device, kRsAlphaTestEnable, 0);
        ApplyBlock(device, DefaultBlock());
        // The dome must leave no depth behind, or it could hide the world that is drawn after it.
        // Depth writing is turned on again below, since the ground and the objects need it.
        SetState(device, kRsZWriteEnable, 0);
        // Culling goes back to the renderer's own front-face setting after the dome.
        uint32_t culling = kCullClockwise;
        if (device) device->GetRenderState(kRsCullMode, culling);
        SetState(device, kRsCullMode, platform::kCullNone);
        SetState(device, kRsSpecularEnable, 1);
        m_sky->Draw(*renderer, eye, static_cast<float>(GetTickCounter()) + m_tickFraction);
        SetState(device, kRsCullMode, culling);
        SetState(device, kRsSpecularEnable, 0);
        SetState(device, kRsZWriteEnable, 1);
        NoteDrawStep("sky");
        Flush();
    }

    const bool terrain = (flags & kRenderTerrain) && m_terrain && m_terrain->IsLoaded();
    // The links are polled here and again between the later passes, so that they do not have to
    // wait for a whole frame to be drawn.
    PollNetworkLinks();
    NoteDrawStep("poll");
    if (terrain) {
        m_terrain->SetEye(eye);
        m_terrain->SetClientTime(static_cast<float>(GetTickCounter()) + m_tickFraction);
        m_terrain->SetViewSquare(eye.x, eye.y, kVisitRadius);
        ApplyBlock(device, TerrainBlock());
        // The terrain's state: opaque ground, whatever the last frame's objects left.
        SetState(device, kRsAlphaBlendEnable, 0);
        SetState(device, kRsAlphaTestEnable, 0);
        m_terrain->DrawGround(*renderer);
        NoteDrawStep("terrain 1");
        Flush();
    }

    DrawObjects();

    PollNetworkLinks();
    NoteDrawStep("poll");
    if (terrain) {
        m_terrain->SetViewSquare(eye.x, eye.y, kVisitRadius);
        SetState(device, kRsAlphaTestEnable, 0);
        ApplyBlock(device, DefaultBlock());
        m_terrain->DrawWater(*renderer);
        NoteDrawStep("terrain 2");
        Flush();
    }

    PollNetworkLinks();
    NoteDrawStep("poll");
    if (flags & kRenderEffects) {
        Flush();
        ApplyBlock(device, EffectBlock());
        SetState(device, kRsAlphaBlendEnable, 1);
        SetState(device, kRsAlphaTestEnable, 0);
        SetState(device, kRsSrcBlend, platform::kBlendSrcAlpha);
        SetState(device, kRsDestBlend, platform::kBlendInvSrcAlpha);
        // Effects are still tested against the depth of the solid world but write none, so
        // translucent layers do not cut holes into each other. Whatever is added to this block
        // needs the write switched on again behind it.
        SetState(device, kRsZWriteEnable, 0);
        if (m_fogManager) m_fogManager->Draw(renderer);
        NoteDrawStep("fog of war");
        if (m_particleManager) m_particleManager->DrawAll(renderer);
        // Sets the usual blending again after the particles, so that lightning and weather start
        // from a known mode.
        renderer->SetBlendMode(platform::kBlendSrcAlpha, platform::kBlendInvSrcAlpha);
        NoteDrawStep("particles");
        if (m_lightningManager) m_lightningManager->DrawAll(renderer);
        NoteDrawStep("lightning");
        m_weather.Draw(renderer);
        NoteDrawStep("weather");
        SetState(device, kRsZWriteEnable, 1);
    }

    ApplyBlock(device, DefaultBlock());
    PollNetworkLinks();
    NoteDrawStep("poll");
    // Runs whatever the render flags say, and in no particular order, the table being a hash map.
    // An object's Draw must not register or remove entries: that can invalidate the iterator this
    // loop stands on.
    for (const auto& [id, object] : m_drawnEffects) {
        if (object) object->Draw(renderer);
    }
    NoteDrawStep("drawn effects");
    if (onClip) library->PopMatrix(CTransformLibrary::kStackClip);
    if (onScreen) library->PopMatrix(CTransformLibrary::kStackScreen);

    if (flags & kRenderFlyingNumbers) {
        // The numbers appear over everything, so the depth test is off for them. The earlier value
        // is read back and restored instead of assuming it was on.
        uint32_t depthTest = 0;
        if (device) device->GetRenderState(kRsZEnable, depthTest);
        SetState(device, kRsZEnable, 0);
        ApplyBlock(device, EffectBlock());
        if (m_flyingNumbers) {
            Flush();
            m_flyingNumbers->Draw(renderer, [this](int32_t key) { return GetUnit(key); });
        }
        NoteDrawStep("flying numbers");
        Flush();
        SetState(device, kRsZEnable, depthTest);
    }
}

void CWorldClient::EmptyBuckets() {
    for (CBucket& bucket : m_visible) bucket.clear();
    for (CBucket& list : m_shadows) list.clear();
    m_relights.clear();
}

// Decides for one object whether it is drawn, whether it only casts a shadow, and whether it is
// due for new lighting. Answers 1 exactly when it has added the object to the relight list, so the
// sum over all calls is the length of that list.
int CWorldClient::CollectForDrawing(CMapObject* object, const CMatrix4& view, float time, uint32_t ms,
                                    bool deferral, bool named) {
    CObject3DSpecific* part = object->GetSpecificPart();
    if (!part) return 0;
    const int classId = object->GetClassId();
    if (classId == CUnit::kClassId) {
        // These units are also held in the list of named humans, which DrawObjects walks by itself
        // with named set. Skipping them here keeps them from being collected twice.
        if (object->GetCreationKey() == kHumanCreationKey && IsNameObjectKey(object->GetKey()) && !named)
            return 0;
        // On the grid walk a unit is only put aside; the second call, with deferral set, brings it
        // to the frame's time and goes on from here.
        if (!deferral) {
            m_deferred.emplace_back(object);
            return 0;
        }
        object->Advance(time);
        // Applies in screen mode 1 only. The unit was advanced before this test, so its movement
        // goes on while it is out of sight, but it gets neither a figure nor a shadow.
        if (GetSettings().drawVisibleOnly && m_localPlayer && m_localPlayer->GetScreenMode() == 1 &&
            !(object->GetFlags() & ObjectFlag::kVisibleToPlayer))
            return 0;
    }

    CMatrix4 world;
    object->m_worldOrientation.ToMatrix(world);
    const CVector& position = object->GetPosition();
    world.At(0, 3) = position.x;
    world.At(1, 3) = position.y;
    world.At(2, 3) = position.z;
    // The starting value errs towards drawing: without a transform library, or when the push
    // fails, the object counts as visible instead of vanishing.
    int visibility = kVisibilityCrossing;
    if (CTransformLibrary* library = GetVisualizator() ? GetVisualizator()->GetTransformLibrary() : nullptr) {
        // The object's matrix goes on top of the view that Draw has left on the clip stack, so the
        // box can be tested in the object's own coordinates. It is popped at once, ready for the
        // next object.
        if (library->PushMatrix(world, CTransformLibrary::kStackClip)) {
            visibility = library->ClassifyBox(object->GetBounds());
            library->PopMatrix(CTransformLibrary::kStackClip);
        }
    }
    (void)view;
    const EBucket kind = BucketOf(classId);
    if (visibility == kVisibilityOutside) {
        object->SetFlags(object->GetFlags() & ~ObjectFlag::kDrawn);
        // The shadow of an object just outside the view can still reach into it. The model is
        // refreshed here because the object will not pass through DrawBucket in this frame.
        if (part->CastsShadow()) {
            object->RefreshModel();
            m_shadows[kind].push_back(object);
        }
        return 0;
    }
    object->SetFlags(object->GetFlags() | ObjectFlag::kDrawn);
    m_visible[kind].push_back(object);
    m_shadows[kind].push_back(object);
    // The age is an unsigned difference, so it stays right when the millisecond clock wraps: from
    // 0xFFFFFF00 to 0x100 is 512. A negative setting counts as 0, which makes nearly any static
    // object a candidate.
    const uint32_t period = static_cast<uint32_t>(std::max(GetSettings().shadowLightingFrequency, 0));
    if ((object->GetFlags() & ObjectFlag::kStatic) && ms - part->GetLightingStamp() > period) {
        m_relights.push_back(object);
        return 1;
    }
    return 0;
}

int CWorldClient::DrawCellObjects(const std::list<CObjectRef>& list, const CMatrix4& view, float time,
                                  uint32_t ms, bool deferral, bool named) {
    int candidates = 0;
    for (const CObjectRef& entry : list) {
        if (auto* object = dynamic_cast<CMapObject*>(entry.Get()))
            candidates += CollectForDrawing(object, view, time, ms, deferral, named);
    }
    return candidates;
}

// Spreads relighting over several frames: an eighth of the candidates but at least 10, so 50
// candidates give 10 and 200 give 25. The sort decides who goes first; the others stay as they are
// and are collected again later. It has to run before the buckets are drawn for the cleared flag
// to count in this frame.
void CWorldClient::ScheduleRelights(int candidates) {
    std::sort(m_relights.begin(), m_relights.end(), RelightComesBefore);
    const size_t wanted = candidates > 79 ? static_cast<size_t>(candidates / 8) : 10;
    m_scheduledRelights = std::min(wanted, m_relights.size());
    for (size_t i = 0; i < m_scheduledRelights; ++i) {
        CMapObject* object = m_relights[i];
        object->SetFlags(object->GetFlags() & ~ObjectFlag::kTransformsCached);
    }
}

void CWorldClient::DrawBucket(CBucket& bucket, bool withRects) {
    CVisualizator* renderer = GetVisualizator();
    for (CMapObject* object : bucket) {
        // The pose is brought up to the animation's time before the figures are drawn.
        if (CAnimationSystem2* animation = object->GetAnimationSystem()) animation->Update();
        if (!withRects) {
            object->Draw(renderer);
            continue;
        }
        // The flags are read after drawing, so a change the drawing makes to them is respected.
        // Hidden objects and those not marked as drawn leave no rectangle and cannot be picked by
        // one.
        object->DrawWithRect(renderer);
        const uint32_t flags = object->GetFlags();
        if ((flags & ObjectFlag::kDrawn) && !(flags & ObjectFlag::kHidden))
            m_pickList.push_back({object->GetClassId(), object->GetKey(), object->GetScreenRect()});
    }
}

void CWorldClient::DrawShadowList(CBucket& list) {
    CVisualizator* renderer = GetVisualizator();
    for (CMapObject* object : list) object->DrawShadow(renderer);
}

void CWorldClient::DrawPrints() {
    const CSettings& settings = GetSettings();
    CDXDirect3DDevice* device = DeviceOf(GetVisualizator());
    ApplyBlock(device, EffectBlock());
    SetState(device, kRsAlphaTestEnable, 0);
    // Prints lie on the ground and overlap. Without depth writes they blend over each other in
    // list order instead of fighting for the same depth.
    SetState(device, kRsZWriteEnable, 0);
    CVisualizator* renderer = GetVisualizator();
    const auto drawList = [&](const auto& prints, const char* step) {
        if (prints.empty()) return;
        for (const auto& print : prints) print->Draw(*this, renderer);
        NoteDrawStep(step);
    };
    if (settings.bloodprints) drawList(m_bloodPrints, "bloodprints");
    if (settings.footprints) drawList(m_footPrints, "footprints");
    if (settings.fireprints) drawList(m_firePrints, "fireprints");
    SetState(device, kRsZWriteEnable, 1);
}

// Needs a renderer, which DrawObjects has checked before calling. It also tidies the selection on
// the way: dead objects are taken out and lose their highlight.
void CWorldClient::DrawSelectionMarkers() {
    CVisualizator* renderer = GetVisualizator();
    SetState(DeviceOf(renderer), kRsAlphaTestEnable, 0);
    NoteDrawStep("selection markers");
    CMapObjectManager* objects = GetMapObjectManager();
    // The loop head has no increment because erase already answers the next key; adding one would
    // skip an entry after each removal. A key whose object is not found stays in the selection and
    // is only passed over.
    for (auto key = m_selection.begin(); key != m_selection.end();) {
        auto* object = objects ? dynamic_cast<CMapObject*>(objects->FindInstant(*key)) : nullptr;
        if (!object) {
            ++key;
            continue;
        }
        if (object->IsDead()) {
            key = m_selection.erase(key);
            object->SetFlags(object->GetFlags() & ~(ObjectFlag::kSelected | ObjectFlag::kBoxHighlighted));
            object->SetSelected(false);
            object->SetHighlight(false);
            continue;
        }
        CVector at = object->GetPosition();
        // The marker follows the x and y of the \"hp\" part, where the figure's body really is,
        // but keeps the height of the object's own position.
        if (const CFigure* hp = object->FindPart("hp")) {
            const CVector part = object->GetPartWorldPosition(*hp);
            at = {part.x, part.y, at.z};
        }
        renderer->DrawMarker(at, 0.5f, object->m_worldOrientation.GetAxisY(),
                             object->m_worldOrientation.GetAxisX());
        ++key;
    }
}

// Collects, relights and draws the objects around the camera. It expects the view that Draw has
// pushed on kViewStack and the clip stack. Without a loaded terrain it returns at once, and the
// pick list of an earlier frame stays in place.
void CWorldClient::DrawObjects() {
    if (!m_terrain || !m_terrain->IsLoaded() || !m_camera) return;
    CVisualizator* renderer = GetVisualizator();
    CTransformLibrary* library = renderer ? renderer->GetTransformLibrary() : nullptr;
    if (!library) return;
    CDXDirect3DDevice* device = DeviceOf(renderer);
    const uint32_t flags = GetFlags();
    NoteDrawStep("objects");
    EmptyBuckets();
    // Two clocks: ticks with their fraction move the figures smoothly between ticks (120 and 0.25
    // give 120.25), while milliseconds measure the age of the lighting.
    const float time = static_cast<float>(GetTickCounter()) + m_tickFraction;
    const uint32_t ms = platform::TimeGetTime();
    if (m_flock) {
        m_flock->Update(time);
        NoteDrawStep("flock");
    }

    const CMatrix4 view = library->GetTop(kViewStack) ? *library->GetTop(kViewStack) : CMatrix4{};
    const CVector centre = *m_camera->GetViewPosition();
    const float maxX = m_terrain->GetWidth() - 1, maxY = m_terrain->GetDepth() - 1;
    // The square is cut to the map before cells are looked up. On a map 257 wide with the camera
    // at x = 200 it runs from 100 to 256. If either corner has no cell, the grid walk is skipped,
    // but the named humans are still collected.
    const auto first =
        m_grid.CellOf(std::max(0.0f, centre.x - kVisitRadius), std::max(0.0f, centre.y - kVisitRadius));
    const auto last =
        m_grid.CellOf(std::min(maxX, centre.x + kVisitRadius), std::min(maxY, centre.y + kVisitRadius));
    int candidates = 0;
    if (first && last) {
        for (uint32_t row = first->row; row <= last->row; ++row)
            for (uint32_t column = first->column; column <= last->column; ++column)
                if (const CClientObjectGrid::CCell* cell = m_grid.GetCell({column, row}))
                    candidates += DrawCellObjects(*cell, view, time, ms, false, false);
    }
    // Units come in interpolated, after every cell was visited.
    for (size_t i = 0; i < m_deferred.size(); ++i) {
        if (auto* object = dynamic_cast<CMapObject*>(m_deferred[i].Get()))
            candidates += CollectForDrawing(object, view, time, ms, true, false);
    }
    m_deferred.clear();
    for (const CObjectRef& entry : m_namedHumans) {
        if (auto* object = dynamic_cast<CMapObject*>(entry.Get()))
            candidates += CollectForDrawing(object, view, time, ms, true, true);
    }
    ScheduleRelights(candidates);

    if (flags & (kRenderStatic | kRenderUnits)) {
        // Emptied only when something that can refill it is drawn; with both flags off the last
        // rectangles remain for picking.
        m_pickList.clear();
        Flush();
        SetState(device, kRsSrcBlend, platform::kBlendSrcAlpha);
        SetState(device, kRsDestBlend, platform::kBlendInvSrcAlpha);
        SetState(device, kRsAlphaBlendEnable, 1);
        SetState(device, kRsAlphaTestEnable, 1);
        Flush();
    }
    if (flags & kRenderStatic) {
        for (EBucket kind : {kBucketBuildings, kBucketOther, kBucketLevers, kBucketTrees})
            std::sort(m_visible[kind].begin(), m_visible[kind].end(), BucketComesBefore);
        SetState(device, kRsAlphaRef, 200);
        NoteDrawStep("static objects");
        DrawBucket(m_visible[kBucketOther], false);
        DrawBucket(m_visible[kBucketLevers], true);
        Flush();
        DrawBucket(m_visible[kBucketBuildings], false);
        DrawBucket(m_visible[kBucketTrees], false);
        Flush();
    }
    if (flags & kRenderUnits) {
        std::sort(m_visible[kBucketUnits].begin(), m_visible[kBucketUnits].end(), BucketComesBefore);
        SetState(device, kRsAlphaRef, 10);
        ApplyBlock(device, EffectBlock());
        NoteDrawStep("units");
        DrawBucket(m_visible[kBucketUnits], true);
        Flush();
    }
    // Not tied to a render flag; the settings decide inside which kinds are drawn. Prints come
    // after the figures and before the shadows, so shadows darken them like the ground.
    if (!m_bloodPrints.empty() || !m_footPrints.empty() || !m_firePrints.empty()) DrawPrints();

    if (flags & kRenderShadows) {
        for (EBucket kind : {kBucketBuildings, kBucketOther, kBucketLevers, kBucketTrees})
            std::sort(m_shadows[kind].begin(), m_shadows[kind].end(), BucketComesBefore);
        const CVector axis = m_camera->m_localOrientation.GetAxisZ();
        CMatrix4 planar;
        planar.At(0, 3) = kShadowOffset * axis.x;
        planar.At(1, 3) = kShadowOffset * axis.y;
        planar.At(2, 3) = kShadowOffset * axis.z;
        // Kept for GetShadowMatrix; the drawing itself uses the copy pushed on the stacks.
        m_shadowMatrix = planar;
        const bool onScreen = library->PushMatrix(planar, CTransformLibrary::kStackScreen);
        const bool onClip = library->PushMatrix(planar, CTransformLibrary::kStackClip);
        // A shadow's coverage (texture alpha) scaled by its colour's alpha, blended over the ground.
        ApplyBlock(device, StateBlockTextureDiffuse);
        SetState(device, kRsAlphaBlendEnable, 1);
        SetState(device, kRsSrcBlend, platform::kBlendSrcAlpha);
        SetState(device, kRsDestBlend, platform::kBlendInvSrcAlpha);
        SetState(device, kRsAlphaTestEnable, 0);
        SetState(device, kRsZWriteEnable, 0);
        NoteDrawStep("shadows");
        for (EBucket kind : {kBucketLevers, kBucketOther, kBucketBuildings, kBucketTrees, kBucketUnits})
            DrawShadowList(m_shadows[kind]);
        Flush();
        SetState(device, kRsZWriteEnable, 1);
        if (onClip) library->PopMatrix(CTransformLibrary::kStackClip);
        if (onScreen) library->PopMatrix(CTransformLibrary::kStackScreen);
    }
    if (!m_selection.empty() && GetSettings().selectionType == 1 && (flags & kRenderUnits))
        DrawSelectionMarkers();

    // The buckets hold uncounted pointers, so they must not survive the pass: an object may be
    // gone before the next frame.
    m_deferred.clear();
    EmptyBuckets();
}

void CWorldClient::CollectShadowReceivers(CShadowRequest& request) {
    if (!request.projector) return;
    CShadowProjector& projector = *request.projector;
    // A caster over a deck throws its shadow on the decks alone, as the deck keeps it from the
    // ground beneath. In all other cases the terrain receives it, and the decks too if the request
    // includes them.
    const bool overDeck = request.includeBridges && m_bridges.IsOverDeck(request.caster.x, request.caster.y);
    if (!overDeck && m_terrain && m_terrain->IsLoaded())
        m_terrain->AddTrianglesUnder(projector, request.corners);
    if (!request.includeBridges) return;
    CMapObjectManager* objects = GetMapObjectManager();
    for (const CBridgeRecord& deck : m_bridges.GetRecords()) {
        // A deck's record can outlast its object, so the object is looked up before the deck may
        // receive anything. The sphere test then drops decks out of reach before their corners are
        // computed.
        if (!objects || !objects->FindInstant(deck.key)) continue;
        if (!projector.SphereInside(deck.centre, deck.radius)) continue;
        // The corners run around the deck, and both triangles share the diagonal from a to c. A
        // deck 4 long along x and 2 along y from the origin has a (0,0), b (4,0), c (4,2) and d
        // (0,2).
        const CVector a = deck.origin;
        const CVector b = a + deck.u * deck.lengthU;
        const CVector d = a + deck.v * deck.lengthV;
        const CVector c = b + deck.v * deck.lengthV;
        projector.AddTriangle(a, b, c);
        projector.AddTriangle(a, c, d);
    }
}

size_t CWorldClient::ProjectPolygon(const CVector& direction, const CVector& start, const SPositionBlock& corners,
                                    CAlignedArray<SPositionBlock>& positions,
                                    CAlignedArray<CShadowProjector::STexCoord>& texCoords,
                                    CAlignedArray<uint16_t>& indices) {
    CShadowProjector projector;
    // A size of 0 puts the front plane through the start point: only what lies beyond
    // it along the direction is covered.
    projector.Begin(&positions, &texCoords, &indices, corners, direction, start, 0);
    // The start point plays the caster's part: if it lies over a deck, only decks are covered and
    // the terrain is left out.
    CShadowRequest request{&projector, corners, start, true};
    CollectShadowReceivers(request);
    projector.Finish();
    // The collector leaves room it reserved in the texture coordinates; the mesh ends
    // with its last vertex.
    texCoords.SetSize(projector.GetVertexCount());
    // Three indices make a triangle, so 18 indices answer 6; 0 means that nothing was hit.
    return indices.GetSize() / 3;
}

void CWorldClient::DropDisabledShadows() {
    for (CBucket& list : m_shadows) {
        // An object without a specific part and a transparent one are dropped too, not only those
        // whose shadow is switched off.
        std::erase_if(list, [](CMapObject* object) {
            const CObject3DSpecific* part = object->GetSpecificPart();
            return !part || !part->CastsShadow() || object->IsTransparent();
        });
    }
}

void CWorldClient::ShowStatistics(uint32_t row) {
    // The mask keeps the shift within the 32 bits of the flags; row 33 means bit 1.
    m_statisticsFlags |= 1u << (row & 31);
}

// Clearing the bit is not enough, as lines already on the panel would stay there; they are removed
// by name. Row 2 stands for the managers, whose lines carry their class names.
void CWorldClient::HideStatistics(uint32_t row) {
    m_statisticsFlags &= ~(1u << (row & 31));
    static constexpr std::array<std::array<const char*, 2>, 4> kRows{{
        {"FPS", nullptr},
        {"triangles submitted", "vertices submitted"},
        {"World Time", "Last Event"},
        {nullptr, nullptr},
    }};
    CStatisticsPanel& panel = GetStatisticsPanel();
    if (row == 2) {
        for (const CBaseObject* manager : GetOwnedManagers())
            if (manager) panel.Remove(manager->GetClassName());
        panel.Remove("CLightManager");
        return;
    }
    // Row 3 uses entry 2 of the table, because row 2 has returned above. Row 0 has entry 0, and
    // the remaining numbers share entry 1.
    const size_t index = row == 3 ? 2 : std::min<size_t>(row, 1);
    for (const char* name : kRows[index])
        if (name) panel.Remove(name);
}

int CWorldClient::ToggleWireframe() {
    CDXDirect3DDevice* device = DeviceOf(GetVisualizator());
    if (!device) return 0;
    const bool wire = (GetFlags() & kRenderWireframe) != 0;
    // The flag is changed only after the device has accepted the fill mode, so flag and device
    // stay in step when the call fails; the answer is then 0.
    if (device->SetRenderState(kRsFillMode, wire ? platform::kFillSolid : platform::kFillWireframe) != 0) {
        WarningPrint(
            wire ? "CWorldClient::ToggleWireframe.\n lpD3DDevice->SetRenderState: D3DFILL_SOLID.\n"
                 : "CWorldClient::ToggleWireframe.\n lpD3DDevice->SetRenderState: D3DFILL_WIREFRAME.\n");
        return 0;
    }
    SetFlags(wire ? GetFlags() & ~kRenderWireframe : GetFlags() | kRenderWireframe);
    return 1;
}

// Counts up from the highest id registered so far, which removals do not lower. Nothing is
// reserved here: two calls without a RegisterDrawnEffect between them answer the same id.
int32_t CWorldClient::AllocateDrawnEffectId() {
    if (m_highestDrawnEffectId >= 0 && m_highestDrawnEffectId < kHighestSequentialEffectId)
        return m_highestDrawnEffectId + 1;
    CCrtRandom& random = GlobalCrtRandom();
    for (int attempt = 0; attempt < 100000; ++attempt) {
        const int32_t high = random.Next();
        // Two random numbers are joined, the first as the high part: 3 and 5 give 3 * 32768 + 5 =
        // 98309. An id of 0 or one in use is drawn again, and after 100000 attempts the answer is
        // -1.
        const int32_t id = static_cast<int32_t>((high * 32768 + random.Next()) % 2000000000);
        if (id != 0 && !m_drawnEffects.contains(id)) return id;
    }
    return -1;
}

// Ignores -1, so the result of a failed allocation can be passed straight in. An id already in use
// has its object replaced. The table keeps a plain pointer, so the entry must be removed before
// the object is destroyed, or Draw would follow a dangling one.
void CWorldClient::RegisterDrawnEffect(int32_t id, CObject3D* object) {
    if (id == -1) return;
    m_drawnEffects[id] = object;
    m_highestDrawnEffectId = std::max(m_highestDrawnEffectId, id);
}

void CWorldClient::RemoveDrawnEffect(int32_t id) {
    m_drawnEffects.erase(id);
}
