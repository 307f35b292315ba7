// Hit numbers over units, drawn on the recording device: where each block goes, how it
// fades and ages, what it is made of, and when nothing is drawn.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "app/Settings.h"
#include "figures/Figure.h"
#include "net/Player.h"
#include "objects/Object3DClient.h"
#include "objects/ObjectFlags.h"
#include "objects/Unit.h"
#include "platform/Clock.h"
#include "platform/GfxDevice.h"
#include "platform/GfxDevice3D.h"
#include "platform/Window.h"
#include "render/Texture.h"
#include "render/Visualizator.h"
#include "ui/FlyingHitPoints.h"

using namespace platform;

namespace {

// The kind of a one-frame marker: bit 31 alone.
constexpr int32_t kMarker = INT32_MIN;

// A client part whose draw reports a fixed screen rectangle for its unit.
class CFixedRectPart : public CObject3DClientSpecific {
public:
    SRect rect;
    // Draws nothing and reports the rectangle set by the test, which the unit then takes as its
    // place on the screen. The caller may pass null for it.
    int Draw(CVisualizator*, SRect* out) override {
        if (out) *out = rect;
        return 1;
    }
};

// One drawn quad, reduced to its top left and bottom right corners. Texture coordinates are scaled
// to a 256-unit texture, and the colour has alpha in its top byte.
struct SQuad {
    float left = 0, top = 0, right = 0, bottom = 0;
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
    uint32_t diffuse = 0;
};

class FlyingHitPointsTest : public testing::Test {
protected:
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 480;
    static constexpr int32_t kKey = 7;

    void SetUp() override {
        CSettings settings;
        settings.windowWidth = kWidth;
        settings.windowHeight = kHeight;
        settings.colorDepth = 16;
        settings.fullScreen = 0;
        window = CWindow::CreateHeadless({}, nullptr);
        ASSERT_EQ(renderer.Create(window.get(), settings), 1);
        // The backend has a device to hand out only after the renderer was created, so this cannot
        // move up.
        device = backend.LastDevice()->LastDevice3D();
        ASSERT_NE(device, nullptr);
        renderer.SetActive(true);
        ASSERT_EQ(renderer.BeginScene(), 1);

        texture.Create();
        numbers.SetTexture(&texture);
        head.SetPartName("hd01");
        unit.SetKey(kKey);
        unit.AddFigure(&head);
        // The part is a member and not a heap object; the extra reference keeps the unit's release
        // from bringing the count to zero and deleting it.
        part.AddRef();
        unit.SetSpecificPart(&part);
        // Both flags are needed for a number to appear over the unit; the last test clears each in
        // turn.
        unit.SetFlags(unit.GetFlags() | ObjectFlag::kDrawn | ObjectFlag::kVisibleToPlayer);
        PlaceUnit(300, 200);
    }
    void TearDown() override {
        // The setting is global, so the value read when the fixture was built is put back.
        GetSettings().drawFlyingHitPoints = savedSetting;
        unit.SetParty(nullptr);
        unit.SetSpecificPart(nullptr);
        renderer.Destroy();
    }

    // The unit's screen rectangle centred on the point.
    void PlaceUnit(int32_t x, int32_t y) {
        // Half sizes of 10 and 30 put the centre on the point: (300, 200) gives (290, 170)-(310,
        // 230). The unit learns of a new rectangle through the draw below, so setting the field
        // alone moves nothing.
        part.rect = {x - 10, y - 30, x + 10, y + 30};
        unit.DrawWithRect(&renderer);
    }
    CUnit* Find(int32_t key) { return key == kKey ? &unit : nullptr; }

    // The indexed draws of one Draw call, as their quads.
    std::vector<std::vector<SQuad>> DrawFrame() {
        // Earlier records are dropped so that the result holds this frame alone. Draw must return
        // true even when no quad comes out of it, so an empty result means "nothing to show" and
        // not a failure.
        device->ClearRecords();
        EXPECT_TRUE(numbers.Draw(&renderer, [this](int32_t key) { return Find(key); }));
        std::vector<std::vector<SQuad>> draws;
        for (const SGfx3DRecord& record : device->Records()) {
            if (record.call != EGfx3DCall::DrawIndexedPrimitive) continue;
            EXPECT_EQ(record.args[1], static_cast<int64_t>(kFvfTextured));
            // The device records raw bytes; copying them into typed vertices avoids reading them
            // through a misaligned pointer.
            std::vector<STLVertex> vertices(record.vertices.size() / sizeof(STLVertex));
            std::memcpy(vertices.data(), record.vertices.data(), vertices.size() * sizeof(STLVertex));
            EXPECT_EQ(vertices.size() % 4, 0u);
            EXPECT_EQ(record.indices.size(), vertices.size() / 4 * 6);
            // The renderer culls clockwise triangles: every one must run counter-clockwise
            // on the screen (y down), whatever the cull mode at the draw says.
            EXPECT_TRUE(record.renderStates && (*record.renderStates)[kRsCullMode] == kCullClockwise);
            // The sign of the cross product gives the winding. For an 8 x 12 quad at the origin
            // the first triangle runs (0, 0), (0, 12), (8, 0), which gives 0 * 0 - 12 * 8 = -96,
            // so it is counter-clockwise on the screen.
            for (size_t t = 0; t + 2 < record.indices.size(); t += 3) {
                const STLVertex& a = vertices[record.indices[t]];
                const STLVertex& b = vertices[record.indices[t + 1]];
                const STLVertex& c = vertices[record.indices[t + 2]];
                EXPECT_LT((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x), 0.0f)
                    << "triangle " << t / 3;
            }
            std::vector<SQuad> quads;
            for (size_t q = 0; q + 3 < vertices.size(); q += 4) {
                for (size_t k = 0; k < 6; ++k) {
                    // Corners run top left, top right, bottom left, bottom right, and the two
                    // triangles share the diagonal between corners 1 and 2. Indices count on from
                    // the quad's first vertex, so the second quad starts at 4.
                    static constexpr uint16_t kOrder[6] = {0, 2, 1, 1, 2, 3};
                    EXPECT_EQ(record.indices[q / 4 * 6 + k], q + kOrder[k]);
                }
                for (size_t k = 0; k < 4; ++k) {
                    EXPECT_EQ(vertices[q + k].z, 1.0f);
                    EXPECT_EQ(vertices[q + k].rhw, 1.0f);
                    // Only the colour part of the specular value has to be zero; its top byte is
                    // left open.
                    EXPECT_EQ(vertices[q + k].specular & 0xFFFFFFu, 0u);
                    EXPECT_EQ(vertices[q + k].diffuse, vertices[q].diffuse);
                }
                const STLVertex& a = vertices[q];
                const STLVertex& d = vertices[q + 3];
                quads.push_back({a.x, a.y, d.x, d.y, a.u * 256, a.v * 256, d.u * 256, d.v * 256, a.diffuse});
            }
            draws.push_back(std::move(quads));
        }
        return draws;
    }

    // The clock and the backend, each with its scope object, stand before the renderer, so they
    // are in place when it is built and still there when it is destroyed. Times in the tests count
    // from 10000.
    CManualClock clock{10000};
    CScopedClock scopedClock{clock};
    CHeadlessGfxBackend backend;
    CScopedGfxBackend scopedBackend{backend};
    std::unique_ptr<CWindow> window;
    CD3DVisualizator renderer;
    CHeadlessGfxDevice3D* device = nullptr;
    CTexture texture;
    CFigure head;
    CFixedRectPart part;
    CPlayer player;
    CUnit unit;
    CFlyingHitPoints numbers;
    int32_t savedSetting = GetSettings().drawFlyingHitPoints;
};

TEST_F(FlyingHitPointsTest, RisesDriftsAndFadesWithAge) {
    numbers.Add(kKey, 5, 0);
    struct SCase {
        uint32_t age;
        float dx, dy;
        uint32_t alpha;
    };
    // Movement and fading are linear over 3000: at 1500 the block has done half of its way of
    // (120, -100), and half of 255 is cut to 127. A negative dy is upwards.
    for (const SCase& c : {SCase{0, 0, 0, 255}, {1500, 60, -50, 127}, {3000, 120, -100, 0}}) {
        SCOPED_TRACE(c.age);
        clock.Set(10000 + c.age);
        const auto draws = DrawFrame();
        ASSERT_EQ(draws.size(), 1u);
        ASSERT_EQ(draws[0].size(), 1u);
        const SQuad& digit = draws[0][0];
        // One 8 x 12 digit centred on the anchor's moved point.
        EXPECT_EQ(digit.left, 300 + c.dx - 4);
        EXPECT_EQ(digit.top, 200 + c.dy - 6);
        EXPECT_EQ(digit.right - digit.left, 8);
        EXPECT_EQ(digit.bottom - digit.top, 12);
        EXPECT_EQ(digit.diffuse, c.alpha << 24 | 0x40FF40u) << "a unit of no party is green";
    }
    // At an age of exactly 3000 the entry was still drawn, with alpha 0; one tick later it is
    // gone.
    clock.Set(13001);
    EXPECT_TRUE(DrawFrame().empty());
    EXPECT_TRUE(numbers.GetEntries().empty()) << "older than three seconds: dropped";
}

TEST_F(FlyingHitPointsTest, DigitsAndLabelsMakeOneBlock) {
    numbers.Add(kKey, 1234, CFlyingHitPoints::kKindLabelA);
    const auto draws = DrawFrame();
    ASSERT_EQ(draws.size(), 1u);
    const std::vector<SQuad>& quads = draws[0];
    ASSERT_EQ(quads.size(), 5u) << "four digits and one label";
    // The block is 64 x 22 around (300, 200): (268, 189)-(332, 211).
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const int digit = k + 1;
        // Four digits of 8 units are 32 wide, centred over the 64 wide label: (64 - 32) / 2 = 16
        // units in from the block's left edge.
        EXPECT_EQ(quads[k].left, 268 + 16 + 8 * k);
        EXPECT_EQ(quads[k].top, 189);
        EXPECT_EQ(quads[k].right, 268 + 24 + 8 * k);
        EXPECT_EQ(quads[k].bottom, 201);
        // Texture cells of 32 x 40 units, rows counted down from the top, shifted half a unit.
        EXPECT_FLOAT_EQ(quads[k].u0, 32 * (digit % 4) + 0.5f);
        EXPECT_FLOAT_EQ(quads[k].u1, 32 * (digit % 4) + 32.5f);
        EXPECT_FLOAT_EQ(quads[k].v0, 40 * (digit / 4) + 0.5f);
        EXPECT_FLOAT_EQ(quads[k].v1, 40 * (digit / 4) + 40.5f);
    }
    const SQuad& label = quads[4];
    EXPECT_EQ(label.left, 268);
    EXPECT_EQ(label.top, 201);
    EXPECT_EQ(label.right, 332);
    EXPECT_EQ(label.bottom, 211);
    // Label positions count up from the bottom of the texture, hence the subtraction: 138 becomes
    // 118.5 from the top, and 100 becomes 156.5.
    EXPECT_FLOAT_EQ(label.v0, 256 - 138 + 0.5f);
    EXPECT_FLOAT_EQ(label.v1, 256 - 100 + 0.5f);
}

TEST_F(FlyingHitPointsTest, LabelsStackInBitOrder) {
    struct SCase {
        int32_t kind;
        float width, height;
        std::vector<float> labelTops; // texture v of each label's top, counted up
    };
    // A digit row is 12 high and each label adds 10, so two labels make 12 + 20 = 32. With both
    // bits set, A stands above B. The bit 0x4 adds no label, and the block stays as small as its
    // digit.
    const SCase cases[] = {
        {CFlyingHitPoints::kKindLabelB, 64, 22, {100}},
        {CFlyingHitPoints::kKindLabelA | CFlyingHitPoints::kKindLabelB, 64, 32, {138, 100}},
        {0x4, 8, 12, {}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.kind);
        numbers.Clear();
        numbers.Add(kKey, 9, c.kind);
        const auto draws = DrawFrame();
        ASSERT_EQ(draws.size(), 1u);
        ASSERT_EQ(draws[0].size(), 1 + c.labelTops.size());
        // The height is halved as a whole number: 22 puts the top at 189 and 32 puts it at 184.
        const float top = 200 - static_cast<float>(static_cast<int>(c.height) / 2);
        EXPECT_EQ(draws[0][0].top, top);
        for (size_t k = 0; k < c.labelTops.size(); ++k) {
            const SQuad& label = draws[0][1 + k];
            EXPECT_EQ(label.top, top + 12 + 10 * static_cast<float>(k));
            EXPECT_EQ(label.right - label.left, 64);
            EXPECT_FLOAT_EQ(label.v0, 256 - c.labelTops[k] + 0.5f);
        }
    }
}

TEST_F(FlyingHitPointsTest, DelayedKindShowsLateInCyan) {
    numbers.Add(kKey, 20, CFlyingHitPoints::kKindDelayed);
    EXPECT_TRUE(DrawFrame().empty()) << "added just now";
    // The delay is 500, so 10499 is the last hidden tick, and at 10500 the number appears with
    // full alpha.
    clock.Set(10499);
    EXPECT_TRUE(DrawFrame().empty());
    clock.Set(10500);
    auto draws = DrawFrame();
    ASSERT_EQ(draws.size(), 1u);
    ASSERT_EQ(draws[0].size(), 3u) << "two digits and the label";
    EXPECT_EQ(draws[0][0].diffuse, 0xFF40FFFFu);
    EXPECT_FLOAT_EQ(draws[0][2].v0, 256 - 62 + 0.5f);
    // It lives three seconds from its late start; party colouring does not override cyan.
    unit.SetParty(&player);
    clock.Set(13500);
    // 13500 is 3000 after the late start: the entry is still drawn, with alpha 0 in the top byte.
    draws = DrawFrame();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0][0].diffuse, 0x0040FFFFu);
    clock.Set(13501);
    EXPECT_TRUE(DrawFrame().empty());
}

TEST_F(FlyingHitPointsTest, PartyUnitsAreRed) {
    unit.SetParty(&player);
    numbers.Add(kKey, 3, 0);
    const auto draws = DrawFrame();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0][0].diffuse, 0xFFFF4040u);
}

TEST_F(FlyingHitPointsTest, BlocksPastAScreenEdgeAreNotDrawn) {
    struct SCase {
        int32_t x, y, kind;
        bool drawn;
    };
    // A lone digit is 8 x 12; with a label the block is 64 x 22.
    const SCase cases[] = {
        {4, 6, 0, true},      {3, 100, 0, false},   {100, 5, 0, false},  {636, 474, 0, true},
        {637, 100, 0, false}, {100, 475, 0, false}, {32, 100, 1, true},  {31, 100, 1, false},
        {608, 100, 1, true},  {609, 100, 1, false}, {100, 469, 1, true}, {100, 470, 1, false},
    };
    // A block that touches the edge is drawn, and one unit further it is left out whole, not
    // clipped. At x = 4 a digit spans 0-8, at x = 3 it would start at -1. At y = 469 a labelled
    // block ends at 480, at y = 470 it would end at 481.
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y << " kind " << c.kind);
        PlaceUnit(c.x, c.y);
        numbers.Clear();
        numbers.Add(kKey, 1, c.kind);
        EXPECT_EQ(DrawFrame().size(), c.drawn ? 1u : 0u);
    }
}

TEST_F(FlyingHitPointsTest, AddIgnoresKeyZeroAndNegativeValues) {
    // Both calls are dropped on entry: the first for its key, the second for its value.
    numbers.Add(0, 5, 0);
    numbers.Add(kKey, -1, 0);
    EXPECT_TRUE(numbers.GetEntries().empty());
    numbers.Add(kKey, 0, 0);
    numbers.Add(kKey, 0, kMarker);
    ASSERT_EQ(numbers.GetEntries().size(), 2u) << "zero is a value; a negative kind is a marker";
    // A marker starts at the time it is added, without the delay of the delayed kind.
    EXPECT_EQ(numbers.GetEntries()[1].start, 10000u);
}

TEST_F(FlyingHitPointsTest, SettingOffDrawsNothingButEntriesStillAge) {
    // The setting is looked at when drawing and not when adding, so the entry is stored all the
    // same.
    GetSettings().drawFlyingHitPoints = 0;
    numbers.Add(kKey, 5, 0);
    EXPECT_TRUE(DrawFrame().empty());
    EXPECT_EQ(numbers.GetEntries().size(), 1u);
    clock.Set(13001);
    // Called for its ageing alone: entries are dropped inside Draw, even while the setting is off.
    DrawFrame();
    EXPECT_TRUE(numbers.GetEntries().empty());
}

TEST_F(FlyingHitPointsTest, OneIndexedDrawPerEntryAndMarkersForOneFrame) {
    numbers.Add(kKey, 5, 0);
    numbers.Add(kKey, 678, 2);
    numbers.Add(kKey, 0, kMarker);
    numbers.Add(99, 4, 0); // no such unit: skipped
    auto draws = DrawFrame();
    // Draws come in the order of adding: one digit, then three digits with a label (4 quads), then
    // the marker. The entry for the unknown key makes no draw.
    ASSERT_EQ(draws.size(), 3u);
    EXPECT_EQ(draws[0].size(), 1u);
    EXPECT_EQ(draws[1].size(), 4u);
    ASSERT_EQ(draws[2].size(), 1u);
    const SQuad& marker = draws[2][0];
    // The marker is 32 x 10, centred on the anchor sideways, with its top 25 units above it.
    EXPECT_EQ(marker.left, 300 - 16);
    EXPECT_EQ(marker.top, 200 - 25);
    EXPECT_EQ(marker.right - marker.left, 32);
    EXPECT_EQ(marker.bottom - marker.top, 10);
    EXPECT_EQ(marker.diffuse, 0xFFFFFF00u);
    EXPECT_FLOAT_EQ(marker.u0, 129);
    EXPECT_FLOAT_EQ(marker.v0, 1);
    // Four entries were added and the marker is gone; the one for key 99 stays in the list
    // although its unit was not found.
    EXPECT_EQ(numbers.GetEntries().size(), 3u) << "the marker went after its frame";
    EXPECT_EQ(DrawFrame().size(), 2u);
}

TEST_F(FlyingHitPointsTest, UnitsNotShownOrWithoutAnchorAreSkipped) {
    numbers.Add(kKey, 5, 0);
    struct SCase {
        uint32_t clear, set;
        const char* partName;
        bool drawn;
    };
    // Each row changes one condition against the first. The rows drawn after skipped ones also
    // show that skipping a unit does not drop its entry.
    const SCase cases[] = {
        {0, 0, "hd01", true},
        {ObjectFlag::kDrawn, 0, "hd01", false},
        {0, ObjectFlag::kHidden, "hd01", false},
        {ObjectFlag::kVisibleToPlayer, 0, "hd01", false},
        {0, 0, "bd", true},
        {0, 0, "hp2", true},
        {0, 0, "xx", false},
    };
    const uint32_t flags = unit.GetFlags();
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.partName);
        // Starts from the saved flags each time, so one case's changes do not carry over to the
        // next.
        unit.SetFlags((flags & ~c.clear) | c.set);
        head.SetPartName(c.partName);
        EXPECT_EQ(DrawFrame().size(), c.drawn ? 1u : 0u);
    }
    // Without a texture Draw reports failure, unlike the calls above that had nothing to show and
    // still returned true.
    numbers.SetTexture(nullptr);
    EXPECT_FALSE(numbers.Draw(&renderer, [this](int32_t key) { return Find(key); }));
}

} // namespace
