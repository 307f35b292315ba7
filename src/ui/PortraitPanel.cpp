/*
 * Builds the row of portraits at the bottom of the battle screen and animates it from the state of
 * the units. Rebuild creates the portraits, own units first and then, in a network game, players
 * whose hero is not at hand; Advance afterwards carries life, mana, expression, body shape and
 * head movement into the figures each frame. A portrait remembers its unit by key and UnitOf looks
 * it up again at each use. Zones are added one per portrait in the same order, so a zone index is
 * also a portrait index. Draw confines the figures to the row by means of the depth buffer.
 */
#include "ui/PortraitPanel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/IsaacRandom.h"
#include "core/TextFormat.h"
#include "figures/I3DFigure.h"
#include "game/GameFlow.h"
#include "net/GameClientLink.h"
#include "net/GameServerLink.h"
#include "objects/ObjectFlags.h"
#include "objects/Unit.h"
#include "render/Camera.h"
#include "render/Direct3DDevice.h"
#include "render/TextureManager.h"
#include "ui/BattleScreen.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceZone.h"
#include "ui/MouseCursor.h"
#include "units/UnitDatabase.h"
#include "world/EntryPoint.h"
#include "world/WorldClient.h"

namespace {

constexpr float kPortraitPi = std::numbers::pi_v<float>;
constexpr float kPortraitTop = 510, kPortraitBottom = 600;
constexpr float kPortraitFaceY = 548, kPortraitFaceDepth = 7;
constexpr float kPortraitMarkerRise = 60, kPortraitMarkerDepth = 10;
constexpr float kPortraitFrameDepth = 20, kPortraitFlashDepth = 22, kPortraitGaugeDepth = 15;
constexpr int32_t kPortraitTextureSize = 256, kPortraitPictureSize = 128;
constexpr int32_t kPortraitTextureKind = 32;
// These scale a 32-bit random number: by 1/2^32 to a range of 0 to 1, by 1/2^31 to a range of 0 to
// 2.
constexpr float kPortraitRandomScale = 1.0f / 4294967296.0f;
constexpr float kPortraitHalfRandomScale = 1.0f / 2147483648.0f;
// Rows of the gauges' texture strips in "battle00".
constexpr float kPortraitLifeTop = 0.962890625f, kPortraitLifeBottom = 0.912109375f;
constexpr float kPortraitSecondTop = 0.861328125f, kPortraitSecondBottom = 0.810546875f;
const CVector kPortraitAxisX{1, 0, 0};
const CVector kPortraitAxisY{0, 1, 0};
const CVector kPortraitTiltAxis{-1, 0, 0};

float PortraitRandom() {
    return static_cast<float>(CIsaacRandom::Global().Next()) * kPortraitRandomScale;
}

// A draw of 0..2 less one: -1..1.
float PortraitSignedRandom() {
    return static_cast<float>(CIsaacRandom::Global().Next()) * kPortraitHalfRandomScale - 1;
}

// Picks the figure variant for a body value: 0.1 gives "th", 0.9 gives "fa", and everything from
// 0.2 to 0.8 gives "me".
const char* PortraitBodyPart(float body) {
    return body < 0.2f ? "th" : body > 0.8f ? "fa" : "me";
}

std::string PortraitLetter(std::string_view modelName) {
    if (modelName == "unhuma") return "m";
    if (modelName == "unhufe") return "f";
    return {};
}

// The letters do not follow the numbers: 2 is "c" and 3 is "b". Any other value means the plain
// picture without a suffix.
const char* PortraitExpressionSuffix(int32_t expression) {
    switch (expression) {
    case 1:
        return "a";
    case 2:
        return "c";
    case 3:
        return "b";
    default:
        return "";
    }
}

void PortraitSetColour(CI3DFigure* figure, float r, float g, float b) {
    if (!figure) return;
    figure->m_colour[0] = r;
    figure->m_colour[1] = g;
    figure->m_colour[2] = b;
}

} // namespace

CPortraitPanel::CPortraitPanel(CInterface3D* owner, CBattleScreen* screen, bool network)
    : CBattlePanel(owner, screen, kRect), m_network(network) {
    AddMarker();
}

// The interface may still hold this panel as its capture listener; the pointer has to be withdrawn
// before the object goes.
CPortraitPanel::~CPortraitPanel() {
    ReleaseCapture();
}

void CPortraitPanel::ReleaseCapture() {
    m_captured = false;
    // Capture is given up only if this panel holds it, so another listener's capture is left
    // alone.
    if (m_owner && m_owner->GetCaptureListener() == this) m_owner->SetCaptureListener(nullptr);
}

// Makes the marker hidden; Advance moves and shows it over the portrait of the unit that carries
// the camera. The figure may be null, so its users test it.
void CPortraitPanel::AddMarker() {
    m_marker = AddShapeFigure();
    if (!m_marker) return;
    m_marker->SetQuad(10.0f, 80.0f, 0, 0, 20, 20, 34, 150, 54, 170);
    m_marker->m_visible = 0;
}

// Gives the index of an own unit's portrait, or -1. Portraits of other players are passed over, as
// Rebuild gives them a player number and no unit key.
int32_t CPortraitPanel::FindPortrait(int32_t unitKey) const {
    for (size_t i = 0; i < m_portraits.size(); ++i)
        if (!m_portraits[i].otherPlayer && m_portraits[i].unitKey == unitKey) return static_cast<int32_t>(i);
    return -1;
}

// Searches the screen's present list, so a unit that has left it yields null instead of an old
// pointer. A result that is not null also proves that m_screen is set, which the mouse handlers
// rely on.
CUnit* CPortraitPanel::UnitOf(const SPortrait& portrait) const {
    if (portrait.otherPlayer || !m_screen) return nullptr;
    for (CUnit* unit : m_screen->GetOwnUnits())
        if (unit && unit->GetKey() == portrait.unitKey) return unit;
    return nullptr;
}

// Starts from nothing: figures, zones, textures and portraits all go, and a press under way is
// dropped because its portrait no longer exists. The marker is a figure too, so it is removed with
// the rest and must be added again.
void CPortraitPanel::Rebuild(bool wide) {
    RemoveAllFigures();
    RemoveAllZones();
    for (CTexture* texture : m_faceTextures) RemoveTexture(texture);
    m_faceTextures.clear();
    m_portraits.clear();
    ReleaseCapture();
    AddMarker();

    // Static, so that the reference below has a lasting empty list to bind to when there is no
    // screen.
    static const std::vector<CUnit*> kNoUnits;
    const std::vector<CUnit*>& units = m_screen ? m_screen->GetOwnUnits() : kNoUnits;
    for (size_t i = 0; i < units.size(); ++i) {
        CUnit* unit = units[i];
        const CUnitPrototype* prototype = unit->GetPrototype();
        const int32_t face = prototype ? prototype->skin : 0;
        const int32_t head = prototype ? prototype->hair : 0;
        const std::string& model = unit->GetModelName();
        const float body = unit->m_morph[1];
        const std::string headPart = FormatChecked("%dface", {int64_t{head} + 1});
        const std::string picture = FormatChecked("face%s%02d", {PortraitLetter(model), int64_t{face}});
        AddPortrait("infa" + model + PortraitBodyPart(body) + headPart, picture, false, wide);
        // AddPortrait has just appended this entry. The reference holds until the next append,
        // which may move the whole vector.
        SPortrait& portrait = m_portraits.back();
        portrait.unitKey = unit->GetKey();
        // Own units are added first and one by one, so the unit's index i is also its portrait's
        // index.
        if (unit->GetFlags() & ObjectFlag::kSelected) SetSelected(static_cast<int32_t>(i), true);
        // Starting from the present life keeps the first Advance from taking an already wounded
        // unit for one just hit.
        portrait.lastHitPoints = unit->GetParams().life;
        portrait.modelPart = "infa" + model;
        portrait.headPart = headPart;
        portrait.bodyValue = body;
        std::string name;
        if (m_screen) m_screen->GetUnitName(unit, name);
        // The first three portraits of a local game get the actions 55, 56 and 57; from the fourth
        // on, and in network games, it is 0.
        const int32_t action =
            55 + static_cast<int32_t>(i) < 58 && !m_network ? 55 + static_cast<int32_t>(i) : 0;
        GetZone(GetZoneCount() - 1)->SetTooltipText(name, 1, action);
    }

    if (!m_network) return;
    CGameClientLink* link = GetGameClientLink();
    if (!link) return;
    CWorldClient& world = GetWorldClient();
    for (const auto& entry : link->GetPlayers()) {
        if (!entry) continue;
        // A player in state 0 whose hero the client world holds gets no extra portrait here. The
        // remaining ones are shown as grey faces.
        if (entry->state == 0 && entry->heroKey >= 0 && world.GetUnit(entry->heroKey)) continue;
        const CUnitPrototype* prototype = GetUnitDatabase().FindPrototype(entry->character);
        // An unknown character still gets a portrait: with an empty model and zeros the names
        // become "infame1face" and "face00".
        const std::string model = prototype ? prototype->modelName : std::string();
        const int32_t face = prototype ? prototype->skin : 0;
        const int32_t head = prototype ? prototype->hair : 0;
        const std::string headPart = FormatChecked("%dface", {int64_t{head} + 1});
        AddPortrait("infa" + model + "me" + headPart,
                    FormatChecked("face%s%02d", {PortraitLetter(model), int64_t{face}}), true, wide);
        SPortrait& portrait = m_portraits.back();
        portrait.playerId = entry->playerNumber;
        portrait.modelPart = "infa" + model;
        portrait.headPart = headPart;
        // Matches the "me" in the figure name above. UnitOf gives null for these portraits, so
        // Advance leaves them as they are built here.
        portrait.bodyValue = 0.5f;
        GetZone(GetZoneCount() - 1)->SetTooltipText(entry->name, 1, 0);
    }
}

// Appends one portrait with its picture, face, gauges, frame, flash quad and zone. The place in
// the row follows from the number of portraits already there and from the full number of units or
// players, so the row is centred from the first call on.
void CPortraitPanel::AddPortrait(const std::string& figureName, const std::string& pictureName,
                                 bool otherPlayer, bool wide) {
    const size_t n = m_portraits.size();
    SPortrait& portrait = m_portraits.emplace_back();
    portrait.otherPlayer = otherPlayer;
    portrait.pictureName = pictureName;

    if (n % 4 == 0)
        if (CTexture* texture =
                AddNewTexture(kPortraitTextureSize, kPortraitTextureSize, kPortraitTextureKind))
            m_faceTextures.push_back(texture);
    // Four faces share one texture; the newest one holds this one.
    portrait.texture = m_faceTextures.empty() ? nullptr : m_faceTextures.back();
    // Columns alternate and rows change after two: portrait 5 is 5 % 4 = 1 and takes the place
    // (128, 0) of the second texture.
    portrait.placeX = (n % 4 == 1 || n % 4 == 3) ? kPortraitPictureSize : 0;
    portrait.placeY = n % 4 >= 2 ? kPortraitPictureSize : 0;
    ShowPicture(portrait, 0);

    const auto k = static_cast<int32_t>(n % 6);
    float left = 0, width = 56;
    if (!m_network) {
        const auto count = static_cast<int32_t>(m_screen ? m_screen->GetOwnUnits().size() : 0);
        // The row is centred on x 400. Three units take 168 pixels, so the left edges are 316, 372
        // and 428 and the row ends at 484.
        left = static_cast<float>(400 + 56 * k - count * 56 / 2);
    } else {
        CGameClientLink* link = GetGameClientLink();
        const auto players = static_cast<int32_t>(link ? link->GetPlayers().size() : 0);
        // In a network game the first place may be wider than the rest. With three players and
        // wide set the row is 56 + 40 + 40 = 136 pixels, base is 400 - 68 = 332, and the left
        // edges are 332, 388 and 428.
        const int32_t first = wide ? 56 : 40;
        const auto half = static_cast<int32_t>(static_cast<uint32_t>(first + 40 * players - 40) / 2);
        const int32_t base = 400 - half;
        width = static_cast<float>(k == 0 ? first : 40);
        left = static_cast<float>(k == 0 ? base : base + first + 40 * (k - 1));
    }
    const float right = left + width;
    portrait.left = left;
    portrait.right = right;

    CI3DFigure* face = AddFigure(figureName);
    if (face) {
        face->SetScreenPosition((left + right) / 2, kPortraitFaceY, kPortraitFaceDepth);
        // The limit of 49 separates the two possible widths, 56 and 40; the narrow place gets the
        // smaller face.
        face->SetScale(width > 49 ? 0.3f : 0.22f);
        // The modelled face needs a half turn about x, while the flat quad used in its stead keeps
        // the identity. Advance composes the selection tilt onto whichever is stored here.
        portrait.baseOrientation = CQuaternion::AxisAngle(kPortraitAxisX, kPortraitPi);
    } else if ((face = AddShapeFigure())) {
        face->SetQuad(kPortraitFaceDepth, 100.0f, left, kPortraitTop, right, 580, 0, 0, 128, 128);
        portrait.baseOrientation = CQuaternion{};
    }
    portrait.currentOrientation = portrait.baseOrientation;
    portrait.face = face;
    if (face) {
        face->m_localOrientation = portrait.currentOrientation;
        face->m_texture = portrait.texture;
        face->m_textureOffset[0] = static_cast<float>(portrait.placeX) / 256;
        face->m_textureOffset[1] = static_cast<float>(portrait.placeY + 128) / 256;
        if (otherPlayer) PortraitSetColour(face, 0.5f, 0.5f, 0.5f);
    }

    portrait.lifeGauge = AddShapeFigure();
    portrait.secondGauge = AddShapeFigure();
    SetGauge(portrait.lifeGauge, left, right, 1, kPortraitLifeTop, kPortraitLifeBottom);
    SetGauge(portrait.secondGauge, left, right, 1, kPortraitSecondTop, kPortraitSecondBottom);
    // Other players have no unit to read life or mana from, so their gauges stay hidden instead of
    // showing full.
    for (CI3DFigure* gauge : {portrait.lifeGauge, portrait.secondGauge})
        if (gauge && otherPlayer) gauge->m_visible = 0;

    if ((portrait.frame = AddShapeFigure()))
        portrait.frame->SetStripFrame(kPortraitFrameDepth, 80, left, kPortraitTop, right, kPortraitBottom, 3,
                                      27, 96, 90, 101);
    if (CI3DFigure* flash = portrait.flashQuad = AddShapeFigure()) {
        flash->SetQuad(kPortraitFlashDepth, 80.0f, left, kPortraitTop, right, kPortraitBottom, 0, 0, 256,
                       256);
        // Without a texture the quad is plain red; Advance sets its visibility and alpha after a
        // hit.
        flash->m_texture = nullptr;
        PortraitSetColour(flash, 1, 0, 0);
        flash->m_visible = 0;
    }
    portrait.selectionTilt = CQuaternion{};
    PortraitSetColour(portrait.frame, 0.65f, 0.65f, 0.65f);
    // Added for each portrait, even when figures failed, because PortraitAt takes the zone's index
    // for the portrait's.
    AddZone()->SetRect(static_cast<int32_t>(left), static_cast<int32_t>(kPortraitTop),
                       static_cast<int32_t>(right), static_cast<int32_t>(kPortraitBottom));
}

void CPortraitPanel::ShowPicture(SPortrait& portrait, int32_t expression) {
    // Stored before anything can fail: Advance compares it with the wanted expression, and a
    // missing picture would otherwise be asked for again each frame.
    portrait.expression = expression;
    if (!portrait.texture) return;
    const std::string suffixed = portrait.pictureName + PortraitExpressionSuffix(expression);
    const auto load = [&](const std::string& name) {
        return LoadPicture(portrait.texture, name, kPortraitPictureSize, kPortraitPictureSize,
                           kPortraitPictureSize, kPortraitPictureSize, portrait.placeX, portrait.placeY);
    };
    // The picture of the expression is tried first, for example "facem03c" for expression 2, and
    // the plain one is loaded if that fails. Expression 0 adds no suffix and goes straight to the
    // plain picture.
    if (suffixed != portrait.pictureName && load(suffixed)) {
        portrait.shownPicture = suffixed;
        return;
    }
    load(portrait.pictureName);
    portrait.shownPicture = portrait.pictureName;
}

// Draws a gauge filled to fraction, inset by 3 pixels on both sides. For a place from 316 to 372
// and a fraction of 0.5 the bar runs from 319 to 319 + 50 * 0.5 = 344.
void CPortraitPanel::SetGauge(CI3DFigure* gauge, float left, float right, float fraction, float vTop,
                              float vBottom) {
    if (!gauge) return;
    const float x0 = left + 3, x1 = right - 3;
    const float end = x0 + (x1 - x0) * fraction;
    // An exact comparison works here because the callers pass the very constant.
    const bool life = vTop == kPortraitLifeTop;
    gauge->SetQuad(kPortraitGaugeDepth, 100.0f, x0, life ? 585.0f : 592.0f, end, life ? 592.0f : 597.0f, 9,
                   life ? 9 : 35, 73, life ? 22 : 48);
    // The four corners are written by index below. Corners 2 and 3 are the moving end and take
    // their u from the fraction; 0 and 1 keep their u and get just the row of the strip.
    if (gauge->m_textures.size() < 4) return;
    const float u = GaugeRightU(fraction);
    gauge->m_textures[2] = {u, vTop};
    gauge->m_textures[3] = {u, vBottom};
    gauge->m_textures[0].v = vTop;
    gauge->m_textures[1].v = vBottom;
}

void CPortraitPanel::SetSelected(int32_t index, bool on) {
    if (index < 0 || static_cast<size_t>(index) >= m_portraits.size()) return;
    SPortrait& portrait = m_portraits[static_cast<size_t>(index)];
    portrait.selectedMark = on;
    // The tilt is 90 / 7, about 12.9 degrees. It is a target that Advance turns the face towards
    // over several frames, whereas the frame's brightness changes at once.
    portrait.selectionTilt =
        on ? CQuaternion::AxisAngle(kPortraitTiltAxis, kPortraitPi / 2 / 7) : CQuaternion{};
    const float level = on ? 1.0f : 0.65f;
    PortraitSetColour(portrait.frame, level, level, level);
}

void CPortraitPanel::SetHeadMotion(int32_t index, int32_t mode) {
    if (index < 0 || static_cast<size_t>(index) >= m_portraits.size()) return;
    SPortrait& portrait = m_portraits[static_cast<size_t>(index)];
    portrait.headMotion = mode;
    // A negative timer is a delay of up to 0.3 s, so faces given the same motion together do not
    // move in step.
    portrait.headTimer = -0.3f * PortraitRandom();
}

void CPortraitPanel::SetExpression(int32_t index, int32_t mode) {
    if (index < 0 || static_cast<size_t>(index) >= m_portraits.size()) return;
    SPortrait& portrait = m_portraits[static_cast<size_t>(index)];
    portrait.expressionMode = mode;
    // Restarts the time even if the same expression is already showing; Advance loads the picture
    // and ends the expression.
    portrait.expressionTimer = 0;
}

void CPortraitPanel::Update() {
    // A pause passes zero time: timers and turns stand still, while gauges and the marker are
    // still brought up to date.
    Advance(GetGameFlow().IsClientPaused() ? 0.0f : GetFrameSeconds());
}

// Advances the head motion and gives its present rotation in head, which is the identity when at
// rest or still waiting. The caller applies it on top of the face's own orientation.
void CPortraitPanel::StepHeadMotion(SPortrait& portrait, float dt, CQuaternion& head) {
    head = CQuaternion{};
    // An idle head starts a glance with a chance of dt / 3 per frame, about once in three seconds:
    // a frame of 0.03 s has a chance of 0.01. Testing dt first means a paused frame draws no
    // random number.
    if (portrait.headMotion == kMotionNone && dt > 0 && PortraitRandom() < dt / 3) {
        portrait.headTimer = -0.3f * PortraitRandom();
        portrait.headMotion = kMotionGlance;
        // Each of the two angles lies within 7.5 degrees either way.
        const float sideways = PortraitSignedRandom() * (kPortraitPi / 2) / 12;
        const float upwards = PortraitSignedRandom() * (kPortraitPi / 2) / 12;
        portrait.glanceTarget = CQuaternion::Product(CQuaternion::AxisAngle(kPortraitAxisY, sideways),
                                                     CQuaternion::AxisAngle(kPortraitAxisX, upwards));
        // Between 1 and 3; the glance lasts 2 pi / speed, so about 3.1 s at a speed of 2.
        portrait.glanceSpeed = PortraitSignedRandom() + 2;
    }
    if (portrait.headMotion == kMotionNone) return;
    portrait.headTimer += dt;
    if (portrait.headTimer < 0) return;
    const float t = portrait.headTimer;
    const float s = std::sin(5 * t);
    switch (portrait.headMotion) {
    case kMotionNod:
        // Half a wave of sin(5t), about 0.63 s: the head tips by up to 9 degrees to one side and
        // comes back. The sine is zero at the limit, so the motion ends without a jump.
        if (t < kPortraitPi / 5)
            head = CQuaternion::AxisAngle(kPortraitAxisX, s * (kPortraitPi / 2) * 0.1f);
        else
            portrait.headMotion = kMotionNone;
        break;
    case kMotionShake:
        // A full wave, about 1.26 s, so the head turns to one side and then to the other before it
        // rests.
        if (t < 2 * kPortraitPi * 0.2f)
            head = CQuaternion::AxisAngle(kPortraitAxisY, s * (kPortraitPi / 2) * 0.1f);
        else
            portrait.headMotion = kMotionNone;
        break;
    case kMotionGlance:
        if (t < 2 * kPortraitPi / portrait.glanceSpeed)
            head.Slerp(0.5f - 0.5f * std::cos(t * portrait.glanceSpeed), CQuaternion{},
                       portrait.glanceTarget);
        else
            portrait.headMotion = kMotionNone;
        break;
    default:
        portrait.headMotion = kMotionNone;
        break;
    }
}

void CPortraitPanel::Advance(float dt) {
    // Hidden first and shown again below if a portrait matches, so the marker vanishes when the
    // camera leaves the unit.
    if (m_marker) m_marker->m_visible = 0;
    const CCamera* camera = GetWorldClient().GetCamera();
    for (SPortrait& portrait : m_portraits) {
        CUnit* unit = UnitOf(portrait);
        if (!unit) continue;
        const CPackedObjectParams& params = unit->GetParams();
        // Life below zero counts as zero, which keeps the gauge from getting a negative length.
        // The tests of the maxima below avoid a division by zero.
        const int32_t life = std::max<int32_t>(params.life, 0);
        portrait.lifeFraction =
            params.maxLife < 1 ? 0.0f : static_cast<float>(life) / static_cast<float>(params.maxLife);
        portrait.secondFraction =
            params.maxMana == 0 ? 0.0f : static_cast<float>(params.mana) / static_cast<float>(params.maxMana);
        SetGauge(portrait.lifeGauge, portrait.left, portrait.right, portrait.lifeFraction, kPortraitLifeTop,
                 kPortraitLifeBottom);
        SetGauge(portrait.secondGauge, portrait.left, portrait.right, portrait.secondFraction,
                 kPortraitSecondTop, kPortraitSecondBottom);

        // A drop since the last frame is a hit: it starts the red flash and the hurt expression,
        // replacing any other expression under way.
        if (life < portrait.lastHitPoints) {
            portrait.flash = 1;
            portrait.lastHitPoints = life;
            portrait.expressionMode = kExpressionHurt;
            portrait.expressionTimer = 0;
        } else {
            // Healing raises the mark too, so that the next hit after it flashes as well.
            portrait.lastHitPoints = life;
            // The flash falls from 1 to 0 in one second.
            if (portrait.flash > 0) portrait.flash = std::max(0.0f, portrait.flash - dt);
        }
        if (CI3DFigure* flash = portrait.flashQuad) {
            flash->m_visible = portrait.flash > 0 ? 1 : 0;
            // At most 200, as flash does not exceed 1; halfway through the fade it is 100.
            flash->m_alpha = static_cast<uint8_t>(static_cast<int32_t>(portrait.flash * 200));
        }

        if (portrait.expressionMode != 0) {
            portrait.expressionTimer += dt;
            const float lasts = portrait.expressionMode == kExpressionPleased ? 4.0f : 2.0f;
            if (portrait.expressionTimer > lasts) portrait.expressionMode = 0;
        }
        // A timed expression comes first. Otherwise a unit with no mana or less than a quarter of
        // it gets picture 3: 10 of 50 is 0.2 and qualifies.
        const int32_t wanted = portrait.expressionMode != 0 ? portrait.expressionMode
                               : params.maxMana == 0 || portrait.secondFraction < 0.25f ? 3
                                                                                        : 0;
        // Pictures are loaded on a change of expression, not each frame.
        if (wanted != portrait.expression) ShowPicture(portrait, wanted);

        const float body = unit->m_morph[1];
        if (body != portrait.bodyValue) {
            portrait.bodyValue = body;
            // If the figure for the new body part cannot be had, the null result leaves the old
            // face in place.
            if (CI3DFigure* replaced = ReplaceFigure(
                    portrait.face, portrait.modelPart + PortraitBodyPart(body) + portrait.headPart))
                portrait.face = replaced;
        }

        CQuaternion head;
        StepHeadMotion(portrait, dt, head);
        const CQuaternion wantedOrientation =
            CQuaternion::Product(portrait.baseOrientation, portrait.selectionTilt);
        // Each frame covers the share 2 * dt of the remaining turn, so 0.02 s covers 4 percent and
        // the motion slows towards its end. At 0.5 s the share reaches 1, and from there the
        // target is taken directly.
        if (dt >= 0.5f) {
            portrait.currentOrientation = wantedOrientation;
        } else {
            CQuaternion turned;
            turned.Slerp(2 * dt, portrait.currentOrientation, wantedOrientation);
            portrait.currentOrientation = turned;
        }
        // The head motion is added for display alone. Keeping it out of currentOrientation means
        // it leaves no lasting turn behind.
        if (portrait.face)
            portrait.face->m_localOrientation = portrait.headMotion != kMotionNone
                                                    ? CQuaternion::Product(portrait.currentOrientation, head)
                                                    : portrait.currentOrientation;

        if (camera && m_marker && portrait.face && camera->GetCarrierKey() == unit->GetKey()) {
            float x = 0, y = 0;
            portrait.face->GetScreenPosition(&x, &y, nullptr);
            m_marker->SetScreenPosition(x, y - kPortraitMarkerRise, kPortraitMarkerDepth);
            m_marker->m_visible = 1;
        }
    }
}

// Gives the parts of the panel outside the row of portraits: the strip above it and the areas to
// its left and right, in screen coordinates. Empty pieces are dropped, and without portraits or an
// owner there is no mask.
std::vector<platform::SRect> CPortraitPanel::GetDepthMaskRects() const {
    std::vector<platform::SRect> rects;
    if (m_portraits.empty() || !m_owner) return rects;
    float left = m_portraits.front().left, right = m_portraits.front().right;
    for (const SPortrait& portrait : m_portraits) {
        left = std::min(left, portrait.left);
        right = std::max(right, portrait.right);
    }
    const auto l = static_cast<int32_t>(left), r = static_cast<int32_t>(right);
    const auto top = static_cast<int32_t>(kPortraitTop), bottom = static_cast<int32_t>(kPortraitBottom);
    for (const platform::SRect& rect :
         {platform::SRect{kRect.left, kRect.top, kRect.right, top},
          platform::SRect{kRect.left, top, l, bottom}, platform::SRect{r, top, kRect.right, bottom}})
        if (rect.left < rect.right && rect.top < rect.bottom)
            rects.push_back(m_owner->ScaleRectToScreen(rect));
    return rects;
}

bool CPortraitPanel::Draw(CVisualizator* renderer) {
    CDXDirect3DDevice* device = m_owner ? m_owner->GetDevice() : nullptr;
    const std::vector<platform::SRect> mask = GetDepthMaskRects();
    // The marker stands above the row, in the masked area: it is drawn after the mask.
    const int32_t markerShown = m_marker ? m_marker->m_visible : 0;
    if (m_marker) m_marker->m_visible = 0;
    // Depth 0 over the mask makes the panel's figures fail the depth test there, so heads are cut
    // off at the edges of the row. Setting it to 1 afterwards lets later drawing, the marker
    // first, appear in those areas again.
    if (device && !mask.empty()) device->ClearDepth(mask, 0.0f);
    CInterfaceElement::Draw(renderer);
    if (device && !mask.empty()) device->ClearDepth(mask, 1.0f);
    if (m_marker) {
        // Put back even when hidden, because Draw switched it off above and a further Draw may
        // come before the next Advance.
        m_marker->m_visible = markerShown;
        if (markerShown && renderer) m_marker->Draw(renderer);
    }
    return true;
}

// Gives -1 both for a miss and for a zone without a portrait, so callers need test just the sign.
int32_t CPortraitPanel::PortraitAt(int32_t x, int32_t y) const {
    const int32_t zone = ZoneAt(x, y);
    return zone >= 0 && static_cast<size_t>(zone) < m_portraits.size() ? zone : -1;
}

void CPortraitPanel::ResetInput() {
    ReleaseCapture();
}

void CPortraitPanel::OnLButtonDown(int32_t /*keyFlags*/, int32_t x, int32_t y) {
    const int32_t index = PortraitAt(x, y);
    const int32_t mode = m_screen ? m_screen->GetPlayerListMode() : 0;
    // While a player is being picked for a kick or ban, a click that misses the portraits is left
    // unhandled for others.
    if (mode == 1 || mode == 2) {
        if (index < 0) return;
        const SPortrait& portrait = m_portraits[static_cast<size_t>(index)];
        CGameClientLink* link = GetGameClientLink();
        int32_t id = portrait.otherPlayer ? portrait.playerId : -1;
        // An own portrait knows its unit but no player number, so the number is found through the
        // player whose hero has that unit's key.
        if (!portrait.otherPlayer && link)
            for (const auto& entry : link->GetPlayers())
                if (entry && entry->heroKey == portrait.unitKey) {
                    id = entry->playerNumber;
                    break;
                }
        if (link)
            link->SendPlayerCommand(mode == 1 ? CGameServerLink::kCommandKickNumber
                                              : CGameServerLink::kCommandBanNumber,
                                    std::to_string(id));
        SetHandled(true);
        m_screen->OpenPlayerList(0);
        return;
    }
    if (index < 0) return;
    SetHandled(true);
    // The mouse is captured just for portraits with a present unit; for other players' faces the
    // click is merely marked handled.
    if (UnitOf(m_portraits[static_cast<size_t>(index)]) && m_owner) {
        m_captured = true;
        m_owner->SetCaptureListener(this);
    }
}

void CPortraitPanel::OnLButtonUp(int32_t /*keyFlags*/, int32_t x, int32_t y) {
    if (m_screen && m_screen->GetPlayerListMode() != 0) return;
    if (m_captured) ReleaseCapture();
    // What counts is the portrait under the pointer at release, which need not be the one that was
    // pressed.
    const int32_t index = PortraitAt(x, y);
    if (index < 0) return;
    SetHandled(true);
    // The click is passed on as if the unit itself had been clicked in the world, so selection and
    // orders follow the battle screen's own rules.
    if (CUnit* unit = UnitOf(m_portraits[static_cast<size_t>(index)])) m_screen->OnWorldClick(unit, 0, 0);
}

void CPortraitPanel::OnMouseMove(int32_t /*keyFlags*/, int32_t x, int32_t y) {
    const int32_t index = PortraitAt(x, y);
    if (m_screen && m_screen->GetPlayerListMode() != 0) {
        if (index >= 0) GetMouseCursor().SetCursor(0);
        return;
    }
    if (index < 0) return;
    SetHandled(true);
    // The battle screen chooses the cursor for the unit, as it does for the click.
    if (CUnit* unit = UnitOf(m_portraits[static_cast<size_t>(index)])) m_screen->UpdateCursor(unit, 0, 0);
}
