#include "support/SampleMenuScene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <utility>
#include <vector>

#include "objects/MapObjectManager.h"
#include "render/Camera.h"
#include "render/MmpPicture.h"
#include "support/AdbWriter.h"
#include "support/FigWriter.h"
#include "support/ModelWriter.h"
#include "support/ResWriter.h"
#include "support/SamplePicture.h"
#include "ui/InterfaceModel.h"

namespace {

constexpr size_t kMenuSlabs = 6;
constexpr float kMenuSlabPitch = 0.7f; // height of a slab and the gap above it
constexpr float kMenuSlabHalfHeight = 0.31f;
constexpr float kMenuColumnFoot = 0.35f; // the lowest slab's bottom, on the base
constexpr uint32_t kMenuKeyFrames = 9;
constexpr float kMenuTipKeys = 3;         // keys a pointed slab takes to tip back
constexpr float kMenuTipAngle = 0.55f;    // radians
constexpr uint32_t kMenuEntryLength = 24; // frames of every entry
// The column stands on the lake's south shore; the camera looks north at it.
constexpr float kMenuSceneX = 64, kMenuSceneY = 30;

std::string MenuSlabName(size_t slab) {
    return "slab" + std::to_string(slab);
}

// Slab 0 is the top one (the first button), slab 5 the bottom one.
float MenuSlabCentre(size_t slab) {
    return kMenuColumnFoot + kMenuSlabHalfHeight + kMenuSlabPitch * static_cast<float>(kMenuSlabs - 1 - slab);
}

// The ground height of the sample terrain's bowl at a point (its stored heights scaled).
float MenuSceneGround(float x, float y) {
    const float stored = 6000 + 3 * ((x - 64) * (x - 64) + (y - 64) * (y - 64));
    return stored * 40.0f / 65535.0f;
}

// A box of the half size standing about the centre, in the part's own coordinates,
// wearing the texture the placed object names.
std::string MenuSceneBlock(CVector half, CVector centre) {
    SFigSource box = MakeBlockFigSource(half, centre);
    box.materialNumber = 18;
    box.materialKind = 7;
    return WriteFig(box);
}

// The label pictures: one band of rows per button, the words light on dark stone. A
// label part shows its band on its front (the side facing the camera, -y).
constexpr uint32_t kLabelSide = 256, kMainLabelBand = 42, kEscLabelBand = 50;
constexpr uint32_t kLabelStone = 0xFF2A2620u, kLabelWords = 0xFFFFFFF0u;
constexpr std::array<const char*, kMenuSlabs> kMainMenuLabels{"New Game", "Load Game", "Quit",
                                                              "Options",  "Credits",   "Multiplayer"};

// A thin plate of the half size about the centre wearing the secondary texture, every
// face showing the band of rows [top, top + rows) of a label picture. A plate that faces
// the light takes the light of a face turned up to the sky on its front: its words read
// light in the scene's daylight, which falls from above, not only when the sun is low
// behind the camera.
std::string MenuLabelPlate(CVector half, CVector centre, uint32_t top, uint32_t rows,
                           bool facesLight = false) {
    SFigSource plate = MakeBlockFigSource(half, centre);
    if (facesLight)
        for (std::array<float, 16>& normal : plate.normals)
            for (size_t k = 0; k < 4; ++k)
                if (normal[4 + k] < -0.5f) normal[4 + k] = -0.5f, normal[8 + k] = 0.866f;
    plate.materialNumber = 18;
    plate.materialKind = 2;
    // The box's faces run v from 0 at their bottom to 1 at their top; texture row r lies
    // at v = 1 - r / side, and the band's first row is the words' top.
    const float bottom = 1 - static_cast<float>(top + rows) / kLabelSide;
    for (auto& uv : plate.textures) uv[1] = bottom + uv[1] * static_cast<float>(rows) / kLabelSide;
    // The front (the box's fourth face, -y) alone shows the words; the other faces wear the
    // band's stone at its left edge, so the top of a plate seen from above shows no squashed
    // copy of them.
    constexpr size_t kFrontFace = 3;
    const std::array<float, 2> stone{0.5f / kLabelSide,
                                     bottom + 0.5f * static_cast<float>(rows) / kLabelSide};
    for (size_t v = 0; v < plate.textures.size(); ++v)
        if (v / 4 != kFrontFace) plate.textures[v] = stone;
    return WriteFig(plate);
}

// The escape menu's model ("unmoco1"), placed by the menu at interface (400, 700) and
// depth 4.8, turned upright: a part at model height z and depth offset 0 shows at
// interface row 700 - z * 400 / (kDepthFactor * 4.8). One sign per menu zone, each
// with its label before it, on a base behind them all.
constexpr std::array<const char*, 5> kEscMenuParts{"save", "load", "resume", "quit", "options"};
constexpr std::array<const char*, 5> kEscMenuLabels{"Save Game", "Load Game", "Resume", "Quit", "Options"};
constexpr float kEscUnitsPerRow = CInterfaceModel::kDepthFactor * 4.8f / 400.0f;

float EscMenuHeight(float row) {
    return (700.0f - row) * kEscUnitsPerRow;
}

// The save, the load and the options screen show one sign of the model each, placing the
// model at their own row (620, 550, 480; 0 for the two signs only the menu shows). Each
// shows its sign as its title, above its panel.
constexpr std::array<float, 5> kEscScreenModelRows{620.0f, 550.0f, 0.0f, 0.0f, 480.0f};
constexpr float kEscTitleRow = 65.0f;

// Where a part of the model stands: the nearer the camera, the farther it moves when a
// screen moves the model, and the smaller it must be to look the same size.
struct SEscPartPlace {
    float scale;  // its sizes are divided by this
    float depth;  // offset from the model's depth, negative towards the camera
    float height; // model height
};

// A part nearer by d moves s = 4.8 / (4.8 + d) rows for each row the model moves. The
// part shows at menuRow in the escape menu (model at row 700) and, when a screen places
// the model at screenModelRow, at the title row there; `inFront` sets it that far before
// a sign placed so (a label before its sign).
SEscPartPlace EscPartPlace(float menuRow, float screenModelRow, float inFront = 0.0f) {
    const float signScale = screenModelRow > 0 ? (menuRow - kEscTitleRow) / (700.0f - screenModelRow) : 1.0f;
    const float depth = 4.8f / signScale - 4.8f - inFront / signScale;
    const float scale = 4.8f / (4.8f + depth);
    // Row = (model row - 300) * scale + 300 - height * scale / kEscUnitsPerRow, at model row 700.
    return {signScale, depth, (400.0f * scale + 300.0f - menuRow) * kEscUnitsPerRow / scale};
}

// A stone picture: flat with a few darker courses, so that the slabs read as blocks.
void AddMenuStone(CResWriter& textures, const std::string& name, uint32_t face) {
    CSamplePicture stone(64, 64, face);
    for (uint32_t y = 0; y < 64; y += 16) stone.Fill(0, y, 64, y + 2, 0xFF2A2620u);
    stone.AddTo(textures, name, kMmpFormat565);
}

void AddLabelPicture(CResWriter& textures, const std::string& name, std::span<const char* const> words,
                     uint32_t band, int pixelHeight) {
    CSamplePicture labels(kLabelSide, kLabelSide, kLabelStone);
    for (size_t k = 0; k < words.size(); ++k) {
        const auto top = static_cast<uint32_t>(k) * band;
        labels.Fill(0, top, kLabelSide, top + 2, 0xFFA08C64u);
        labels.Fill(0, top + band - 2, kLabelSide, top + band, 0xFFA08C64u);
        labels.Text(4, top + 2, kLabelSide - 4, top + band - 2, words[k], kLabelWords, pixelHeight);
    }
    labels.AddTo(textures, name, kMmpFormat4444);
}

// A part's track: still, or (tipped) turned back about the slab's own level axis over the
// first keys and held there, its face looking up: the entry plays once and keeps its last
// key while its button stays pointed at. A part turns about its joint (the slab's middle);
// the tracks do not move the model's parts apart.
STrackSource MenuSceneTrack(bool tipped) {
    STrackSource track;
    for (uint32_t k = 0; k < kMenuKeyFrames; ++k) {
        const float phase = tipped ? std::min(1.0f, static_cast<float>(k) / kMenuTipKeys) : 0;
        const float angle = -kMenuTipAngle * phase;
        track.rotations.push_back({std::cos(angle / 2), std::sin(angle / 2), 0, 0});
        track.positions.push_back({0, 0, 0});
    }
    for (int k = 0; k < 2; ++k) track.frames.emplace_back();
    return track;
}

std::string MenuAnimationName(size_t slab) {
    return "menu" + std::to_string(kMenuSceneAnimations[slab]);
}

} // namespace

void AddSampleMenuSceneModel(CResWriter& figures) {
    const std::string model = kMenuSceneModel;
    std::vector<std::pair<std::string, std::string>> links{{"Base", ""}};
    for (size_t slab = 0; slab < kMenuSlabs; ++slab) {
        links.emplace_back(MenuSlabName(slab), "Base");
        links.emplace_back(MenuSlabName(slab) + "label", "Base");
    }
    figures.Add(model + ".lnk", WriteLinkTable(links));
    figures.Add(model + "Base.fig", MenuSceneBlock({1.6f, 0.8f, 0.3f}, {0, 0, 0.05f}));
    for (size_t slab = 0; slab < kMenuSlabs; ++slab) {
        // Each slab and its label are built about the slab's middle, where their joint puts them.
        const std::string joint =
            WriteBoneRecord(std::vector<CVector>(8, CVector{0, 0, MenuSlabCentre(slab)}));
        figures.Add(model + MenuSlabName(slab) + ".fig",
                    MenuSceneBlock({1.3f, 0.45f, kMenuSlabHalfHeight}, {}));
        figures.Add(model + MenuSlabName(slab) + ".bon", joint);
        // The label stands just before the slab's face, as wide as the words' band is long.
        figures.Add(model + MenuSlabName(slab) + "label.fig",
                    MenuLabelPlate({1.2f, 0.02f, 0.2f}, {0, -0.47f, 0},
                                   static_cast<uint32_t>(slab) * kMainLabelBand, kMainLabelBand, true));
        figures.Add(model + MenuSlabName(slab) + "label.bon", joint);
    }

    const auto addAnimation = [&](const std::string& animation, size_t tipped) {
        figures.Add(model + "Base" + animation + ".ast", WriteTrack(MenuSceneTrack(false)));
        for (size_t slab = 0; slab < kMenuSlabs; ++slab)
            for (const char* part : {"", "label"})
                figures.Add(model + MenuSlabName(slab) + part + animation + ".ast",
                            WriteTrack(MenuSceneTrack(slab == tipped)));
    };
    addAnimation("idle", kMenuSlabs);
    for (size_t slab = 0; slab < kMenuSlabs; ++slab) addAnimation(MenuAnimationName(slab), slab);
}

std::string SampleMenuSceneAnimations() {
    CAdbWriter adb;
    adb.Add({.name = "idle", .stateMask = kMenuSceneIdleState, .length = kMenuEntryLength});
    // The buttons' entries do not loop: each ends holding its slab tipped back.
    for (size_t slab = 0; slab < kMenuSlabs; ++slab)
        adb.Add({.name = MenuAnimationName(slab),
                 .stateMask = CAdbWriter::Mask(0, 0, 1, kMenuSceneAnimations[slab]),
                 .length = kMenuEntryLength});
    const std::vector<uint8_t> bytes = adb.Build();
    return {bytes.begin(), bytes.end()};
}

CMobObjectRecord SampleMenuSceneObject() {
    CMobObjectRecord record;
    record.key = kMenuSceneKey;
    record.number = kMenuSceneKey;
    record.creationKey = CMapObjectManager::kBuilding;
    record.modelName = kMenuSceneModel;
    // Placed objects stand on the ground: the height is above it.
    record.position = {kMenuSceneX, kMenuSceneY, 0};
    record.partString1 = "MainMenu00";
    record.partString2 = "MainMenu00labels";
    return record;
}

std::string SampleMenuCameraPath() {
    // The buttons' middle (interface y 325) lies 0.03 of the view's half width below the
    // axis: the column's middle is seen along that line from 11.6 units away, so that
    // the slabs, 0.7 apart, fall 50 interface units apart, each behind its button.
    const CVector middle{kMenuSceneX, kMenuSceneY,
                         MenuSceneGround(kMenuSceneX, kMenuSceneY) + kMenuColumnFoot + 3 * kMenuSlabPitch};
    constexpr float kPitch = 0.12f, kDistance = 11.6f;
    const float below = kPitch + std::atan(0.03f);
    constexpr float kPeriod = 40.0f, kLength = 3600.0f; // seconds
    std::string bytes;
    for (float time = 0; time <= kLength; time += kPeriod / 8) {
        // A sideways sway of a quarter unit, turning with it to keep the column centred.
        const float heading = 0.25f * std::sin(kTwoPi * time / kPeriod) / kDistance;
        // The camera's heading turns its view (north, +y) about the vertical.
        const CVector ahead{-std::sin(heading) * std::cos(below), std::cos(heading) * std::cos(below),
                            -std::sin(below)};
        const CVector eye = middle - ahead * kDistance;
        const CQuaternion turn = CQuaternion::AxisAngle({0, 0, 1}, heading);
        const CQuaternion tilt = CQuaternion::AxisAngle(turn.GetAxisX(), -(kHalfPi + kPitch));
        CCameraPathRecord record;
        record.time = time;
        record.position = eye;
        record.orientation = CQuaternion::Product(tilt, turn);
        std::array<uint8_t, CCameraPathRecord::kSize> out{};
        WriteCameraPathRecord(record, out);
        bytes.append(reinterpret_cast<const char*>(out.data()), out.size());
    }
    return bytes;
}

void AddSampleMenuPictures(CResWriter& textures) {
    AddMenuStone(textures, "MainMenu00", 0xFF6A6258u);
    AddMenuStone(textures, "escMenu00", 0xFF5A5044u);
    AddLabelPicture(textures, "MainMenu00labels", kMainMenuLabels, kMainLabelBand, 30);
    AddLabelPicture(textures, "escMenu00labels", kEscMenuLabels, kEscLabelBand, 32);
}

void AddSampleEscMenuModel(CResWriter& figures) {
    const std::string model = "unmoco1";
    std::vector<std::pair<std::string, std::string>> links{{"Base", ""}};
    for (const char* part : kEscMenuParts) {
        links.emplace_back(part, "Base");
        links.emplace_back(std::string(part) + "label", "Base");
    }
    figures.Add(model + ".lnk", WriteLinkTable(links));
    // The zones stand 50 rows apart from row 200, 40 rows high and 160 columns wide.
    const float middle = EscMenuHeight(320.0f);
    figures.Add(model + "Base.fig",
                MenuSceneBlock({100 * kEscUnitsPerRow, 0.03f, 135 * kEscUnitsPerRow}, {0, 0.1f, middle}));
    for (size_t k = 0; k < kEscMenuParts.size(); ++k) {
        const float row = 220.0f + 50.0f * static_cast<float>(k);
        const SEscPartPlace sign = EscPartPlace(row, kEscScreenModelRows[k]);
        const SEscPartPlace label = EscPartPlace(row, kEscScreenModelRows[k], 0.06f);
        const float size = 1.0f / sign.scale;
        figures.Add(model + kEscMenuParts[k] + ".fig",
                    MenuSceneBlock({80 * kEscUnitsPerRow * size, 0.05f * size, 20 * kEscUnitsPerRow * size},
                                   {0, sign.depth, sign.height}));
        figures.Add(model + kEscMenuParts[k] + "label.fig",
                    MenuLabelPlate({74 * kEscUnitsPerRow * size, 0.01f * size, 16 * kEscUnitsPerRow * size},
                                   {0, label.depth, label.height}, static_cast<uint32_t>(k) * kEscLabelBand,
                                   kEscLabelBand));
    }
}
