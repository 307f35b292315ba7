/*
 * Draws items, hero faces and whole hero models for interface screens, and keeps the figures and
 * pictures they need in two least-recently-used caches. CreateSlotView comes before the draws,
 * since it loads the cell and rune textures and sets the cache limits. An item or face draw looks
 * up its figure and picture by name and sets texture, place, scale and orientation anew, because
 * items of one model share one cached figure. Cell backgrounds, rune glyphs and refusal overlays
 * use quads borrowed from a small pool. An item's turn and glow last between frames in its own
 * view state, not in the figure.
 */
#include "ui/SlotScreen.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <vector>

#include "app/ApplicationState.h"
#include "core/RefCounting.h"
#include "core/TextFormat.h"
#include "figures/Animation.h"
#include "figures/FigureManager.h"
#include "figures/I3DFigure.h"
#include "items/Item.h"
#include "items/Spell.h"
#include "items/SpellDatabase.h"
#include "objects/Object3DClient.h"
#include "objects/ObjectFlags.h"
#include "objects/Unit.h"
#include "platform/Clock.h"
#include "platform/GfxDevice3D.h"
#include "render/GraphicsProcessor.h"
#include "render/MmpPicture.h"
#include "render/Texture.h"
#include "render/TextureManager.h"
#include "render/Visualizator.h"
#include "ui/Interface3D.h"
#include "ui/SlotView.h"
#include "units/UnitDatabase.h"
#include "world/EntryPoint.h"
#include "world/WorldClient.h"

namespace {

constexpr float kSlotPi = 3.14159265f;
constexpr float kSlotTwoPi = 6.2831855f;
constexpr float kSlotPixelsPerUnit = 100.0f;
constexpr int32_t kSlotScreenTextureKind = 3;
constexpr uint32_t kSlotPictureSide = 256;
// Cells are 70 x 70 around their centre.
constexpr float kSlotCellHalf = 35.0f;
// Radians per second squared: a hovered item starting from rest reaches the top speed of 5 after 5
// / 8 = 0.625 s.
constexpr float kSlotHoverAcceleration = 8.0f;
constexpr float kSlotTopSpeed = 5.0f;
constexpr float kSlotStopSpeed = 0.1f;
// The glow phase runs at 5 radians per second, so one pulse takes about 1.26 s. With the strength
// of 0.15 the intensity swings between 0 and 0.3.
constexpr float kSlotGlowRate = 5.0f;
constexpr float kSlotGlowStrength = 0.15f;
constexpr float kSlotFogStart = 99.0f, kSlotFogEnd = 100.0f;

// Spell-school glow colours by the spell prototype's skill school.
constexpr std::array<std::array<float, 3>, 8> kSlotGlowColours{
    {{1, 0, 0}, {0, 1, 1}, {0, 1, 0}, {1, 1, 0}, {1, 1, 0}, {1, 0, 1}, {1, 0, 1}, {0, 0, 1}}};
// Rune glyph places around a spell container, clockwise from the top.
constexpr std::array<std::array<float, 2>, 8> kSlotRunePlaces{
    {{0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}}};
// The depth windows around the camp's paper doll.
constexpr std::array<platform::SRect, 6> kSlotDollWindows{{{290, 100, 510, 500},
                                                           {272, 190, 290, 260},
                                                           {272, 340, 290, 410},
                                                           {510, 190, 528, 210},
                                                           {510, 290, 528, 310},
                                                           {510, 390, 528, 410}}};

// Clamping first keeps an out-of-range value from spilling into the neighbouring channel when
// SlotOpaque packs it. The product is truncated, not rounded: 0.5 gives 127.
uint32_t SlotChannel(float value) {
    return static_cast<uint32_t>(std::clamp(value, 0.0f, 1.0f) * 255.0f);
}

uint32_t SlotOpaque(float r, float g, float b) {
    return 0xFF000000u | SlotChannel(r) << 16 | SlotChannel(g) << 8 | SlotChannel(b);
}

// An A8R8G8B8 pixel as A1R5G5B5.
uint16_t SlotToA1R5G5B5(uint32_t argb) {
    // Alpha keeps only its top bit, so 0x80 and above is opaque; each colour drops its low three
    // bits. For example 0xFF8040C0 gives alpha 1, red 16, green 8, blue 24, which packs to 0xC118.
    return static_cast<uint16_t>((argb >> 31) << 15 | ((argb >> 19) & 0x1F) << 10 |
                                 ((argb >> 11) & 0x1F) << 5 | ((argb >> 3) & 0x1F));
}

} // namespace

CSlotScreen::CSlotScreen(CInterface3D* owner) : CInterfaceScreen(owner) {}

// Each cache entry holds one reference, taken when the object was loaded, and it is given back
// here. The pooled quads are not released, as they belong to the screen's own figures.
CSlotScreen::~CSlotScreen() {
    for (auto& [name, entry] : m_textureCache)
        if (entry.object) entry.object->Release();
    for (auto& [name, entry] : m_figureCache)
        if (entry.object) entry.object->Release();
    m_textureCache.clear();
    m_figureCache.clear();
}

// Ownership of the view passes to AddElement, so the raw pointer is kept only when that succeeds.
// The sheet is looked up before the glyph and cell textures are added; the derived screen must
// therefore have added its sheet already, or the view is framed without one.
void CSlotScreen::CreateSlotView() {
    auto view = std::make_unique<CSlotView>(m_owner);
    CSlotView* raw = view.get();
    if (AddElement(std::move(view))) {
        m_slotView = raw;
        if (CTexture* sheet = GetTextureCount() > 0 ? GetTexture(kSheetTexture) : nullptr)
            raw->AddTextureObject(sheet);
        raw->BuildFrame();
    }
    m_runeTexture = AddTexture("modifiers2", kSlotScreenTextureKind);
    m_cellTexture = AddTexture("campslots", kSlotScreenTextureKind);
    // The item screens draw no world; the pipeline's fog range goes beyond every depth
    // of their figures (the world sets its own again when it draws next).
    if (CVisualizator* renderer = GetVisualizator()) renderer->SetFogRange(kSlotFogStart, kSlotFogEnd);

    // Both caches start with room for 50 and shrink here to 30, or 20 with low video memory.
    // Setting a capacity alone evicts nothing, hence the trim after each.
    const uint32_t capacity = GetApplicationState().lowVideoMemory ? kLowMemoryCacheCapacity : kCacheCapacity;
    m_textureCapacity = capacity;
    TrimTextureCache();
    m_figureCapacity = capacity;
    TrimFigureCache();
}

template <class T>
void CSlotScreen::TrimCache(std::map<std::string, SCacheEntry<T>>& cache, uint32_t capacity) {
    // The least recently used entry goes at once, even when every entry was used in
    // the current millisecond: the use order breaks ties of time.
    while (cache.size() > capacity) {
        // A full scan per eviction finds the smallest pair of time and serial. This is cheap at a
        // few dozen entries and spares a second structure ordered by use.
        auto oldest = cache.begin();
        for (auto it = cache.begin(); it != cache.end(); ++it) {
            const auto& entry = it->second;
            const auto& best = oldest->second;
            if (entry.lastUse < best.lastUse ||
                (entry.lastUse == best.lastUse && entry.useSerial < best.useSerial))
                oldest = it;
        }
        // The cache's own reference must go before the erase, which drops the last pointer the
        // cache has to the object.
        if (oldest->second.object) oldest->second.object->Release();
        cache.erase(oldest);
    }
}

void CSlotScreen::TrimFigureCache() {
    TrimCache(m_figureCache, m_figureCapacity);
}

void CSlotScreen::TrimTextureCache() {
    TrimCache(m_textureCache, m_textureCapacity);
}

// Answers a borrowed pointer: the cache keeps the reference, so the caller must not release it and
// should not hold it past later lookups, which may evict the entry.
CI3DFigure* CSlotScreen::FindFigure(const std::string& name) {
    const uint32_t now = platform::TimeGetTime();
    if (auto it = m_figureCache.find(name); it != m_figureCache.end()) {
        it->second.lastUse = now;
        it->second.useSerial = ++m_useSerial;
        return it->second.object;
    }
    CI3DFigure* figure = GetCachedFigure(name);
    if (!figure) return nullptr;
    // The reference taken by GetCachedFigure passes to the entry. The insert comes before the
    // trim, and the fresh time and serial make an older entry the one to go, provided the capacity
    // is at least 1.
    m_figureCache[name] = {figure, now, ++m_useSerial};
    TrimFigureCache();
    return figure;
}

// Works as FindFigure does, with the same borrowed result. A name without a picture still yields a
// white texture, which is cached too, so the archive is not searched again on each draw. Only a
// null result is left out and tried again next time.
CTexture* CSlotScreen::FindPicture(const std::string& name) {
    const uint32_t now = platform::TimeGetTime();
    if (auto it = m_textureCache.find(name); it != m_textureCache.end()) {
        it->second.lastUse = now;
        it->second.useSerial = ++m_useSerial;
        return it->second.object;
    }
    CTexture* texture = LoadPictureTexture(name);
    if (!texture) return nullptr;
    m_textureCache[name] = {texture, now, ++m_useSerial};
    TrimTextureCache();
    return texture;
}

// Despite its name it does not look in the cache; FindFigure calls it on a miss. The caller
// receives the reference added at the end and has to release it.
CI3DFigure* CSlotScreen::GetCachedFigure(const std::string& name) {
    CFigureManager* figures = GetWorldClient().GetFigureManager();
    if (!figures) return nullptr;
    CI3DFigure* figure = figures->CreateI3DFigure(name + ".fig");
    if (!figure) {
        figure = figures->CreateI3DFigure();
        if (!figure) return nullptr;
        figure->SetQuad(10.0f, 70.0f, 0, 100, 100, 0, 0, 0, 128, 128);
        // The info panel branch of DrawItem reads the bounds to centre and scale the figure, so
        // the placeholder needs them as well.
        figure->UpdateBounds();
    }
    figure->AddRef();
    return figure;
}

CTexture* CSlotScreen::LoadPictureTexture(const std::string& name) {
    CTextureManager* textures = GetWorldClient().GetTextureManager();
    CTexture* texture = textures ? textures->CreateBlankTexture(kSlotPictureSide, kSlotPictureSide,
                                                                CTextureManager::kKindBlank1555)
                                 : nullptr;
    if (!texture) return nullptr;
    // The reference is taken before the surface is touched, so the failure path below can drop it
    // with a single Release.
    texture->AddRef();

    const std::string entryName = name + ".mmp";
    uint32_t size = 0;
    const uint8_t* entry = textures->LookupArchiveEntry(entryName.c_str(), &size);
    CMmpPicture picture;
    uint32_t width = kSlotPictureSide, height = kSlotPictureSide;
    std::vector<uint32_t> pixels;
    if (entry && picture.Open({entry, size}, entryName)) {
        // Only the part that fits the texture is kept.
        width = std::min(picture.GetHeader().width, kSlotPictureSide);
        height = std::min(picture.GetHeader().height, kSlotPictureSide);
        // The whole picture is unpacked even when it is larger than the texture, because its rows
        // have the full width as their stride. A 300 x 200 picture keeps its left 256 columns and
        // all 200 rows, and row r is copied from index r * 300.
        std::vector<uint32_t> whole(
            static_cast<size_t>(picture.GetHeader().width) * picture.GetHeader().height, 0);
        GetGraphicsProcessor().UnpackPicture(whole, picture.GetLevel(0), whole.size(),
                                             picture.GetHeader().format == kMmpFormatPNT3);
        pixels.resize(static_cast<size_t>(width) * height);
        for (uint32_t row = 0; row < height; ++row)
            for (uint32_t column = 0; column < width; ++column)
                pixels[static_cast<size_t>(row) * width + column] =
                    whole[static_cast<size_t>(row) * picture.GetHeader().width + column];
    }
    // The entry is closed only now, since the picture was opened on its bytes and the unpacking
    // reads from them.
    if (entry) textures->CloseFile(const_cast<uint8_t*>(entry));

    // The device lock covers the whole span from locking the surface to unlocking it, and is
    // released on either return.
    std::lock_guard lock(platform::RenderDeviceLock());
    platform::SLockedRect locked;
    if (!texture->LockSurface(locked)) {
        DebugPrint("Can't lock surface.\n");
        texture->Release();
        return nullptr;
    }
    // Pixels are written as two bytes each, so a surface of another depth or one smaller than 256
    // on a side is unlocked without being written.
    const bool sixteenBits = platform::DescribePixelFormat(locked.format).bitsPerPixel == 16;
    if (sixteenBits && locked.width >= kSlotPictureSide && locked.height >= kSlotPictureSide)
        for (uint32_t row = 0; row < height; ++row) {
            // Rows are pushed to the bottom edge: a picture 200 high starts at texture row 256 -
            // 200 = 56. Without a picture the height is still 256, so the white fill covers every
            // row.
            const std::span<uint8_t> out = locked.Row(kSlotPictureSide - height + row);
            for (uint32_t column = 0; column < width; ++column) {
                const uint16_t value =
                    pixels.empty() ? 0xFFFF
                                   : SlotToA1R5G5B5(pixels[static_cast<size_t>(row) * width + column]);
                // The low byte goes first, the order of a little-endian 16-bit pixel.
                out[static_cast<size_t>(column) * 2] = static_cast<uint8_t>(value);
                out[static_cast<size_t>(column) * 2 + 1] = static_cast<uint8_t>(value >> 8);
            }
        }
    texture->UnlockSurface();
    return texture;
}

// Takes the quad returned last, and makes a new one only when all are lent out. The draws here
// return each quad before borrowing the next, so they can share a single figure. Null means no
// figure could be made, and callers then skip that part of the drawing.
CI3DFigure* CSlotScreen::BorrowQuad() {
    CI3DFigure* quad = nullptr;
    if (!m_freeQuads.empty()) {
        quad = m_freeQuads.back();
        m_freeQuads.pop_back();
    } else {
        quad = AddShapeFigure();
        if (!quad) return nullptr;
    }
    // A quad comes out plain: shown, white, opaque, unturned, no texture.
    quad->m_visible = 1;
    quad->m_alpha = 255;
    quad->m_colour[0] = quad->m_colour[1] = quad->m_colour[2] = 1.0f;
    quad->m_texture = nullptr;
    quad->m_material = GetBlackMaterial();
    quad->m_localOrientation.SetIdentity();
    // The rune loop leaves the offset of its last glyph behind; without this reset the next cell
    // background would show a shifted part of its texture.
    quad->m_textureOffset[0] = quad->m_textureOffset[1] = 0.0f;
    quad->m_constantDiffuse = 0xFFFFFFFFu;
    // The refusal overlay switches this flag on, so it has to be cleared before the quad serves
    // another purpose.
    quad->SetFlags(quad->GetFlags() & ~CFigure::kFlagConstantColours);
    return quad;
}

// Each borrowed quad must come back exactly once. A second return would list it twice, and two
// borrowers could then get the same figure.
void CSlotScreen::ReturnQuad(CI3DFigure* quad) {
    if (!quad) return;
    quad->m_visible = 0;
    m_freeQuads.push_back(quad);
}

void CSlotScreen::DrawCellBackground(CVisualizator* renderer, float x, float y, float depth) {
    CI3DFigure* quad = BorrowQuad();
    if (!quad) return;
    // The factor 1.3 puts the background behind the item, at 7.8 for an item at depth 6. The
    // texture span 157 to 227 is 70 wide, the same as the cell.
    quad->SetQuad(depth * 1.3f, kSlotPixelsPerUnit, x - kSlotCellHalf, y - kSlotCellHalf, x + kSlotCellHalf,
                  y + kSlotCellHalf, 157, 157, 227, 227);
    quad->m_texture = m_cellTexture;
    quad->Draw(renderer);
    ReturnQuad(quad);
}

// Draws in the order background, figure, runes, refusal overlay. The info panel gets a still,
// half-bright figure without background or overlay; every other panel gets the turning and glowing
// one. Nothing is drawn when either the figure or the picture is unavailable.
void CSlotScreen::DrawItem(CVisualizator* renderer, const SItemDraw& draw) {
    CItem* item = draw.item;
    if (!renderer || !item) return;
    const std::string name = item->GetModelName();
    CI3DFigure* figure = FindFigure(name);
    CTexture* picture = FindPicture(name);
    if (!figure || !picture) return;

    const float x = draw.x, y = draw.y, depth = draw.depth, size = draw.size;
    figure->m_texture = picture;
    figure->SetScreenPosition(x, y, depth);
    // Multiplying by the depth cancels the shrinking with distance, so size alone decides how
    // large the item looks. Size 50 at depth 6 gives 0.28125 times kScreenTangent.
    figure->SetScale(CI3DFigure::kScreenTangent * size * depth * 0.0009375f);
    figure->m_material = GetBlackMaterial();
    CItemViewState* state = CItemViewState::Ensure(*item);
    const bool flat = IsFlatItem(*item);

    float shade = 1.0f;
    if (draw.panelKind == kInfoPanelKind) {
        shade = 0.5f;
        figure->m_localOrientation =
            CQuaternion::AxisAngle(flat ? CVector{0, 0, 1} : CVector{1, 0, 0}, kSlotPi);
        const CBoundingRecord& bounds = figure->GetBounds();
        // Dividing by the extent brings large and small models to a similar size in the panel:
        // extent 2 with size 50 and depth 6 gives 0.1875 times kScreenTangent. The position is
        // also shifted by the centre of the bounds, so a model built off its origin does not sit
        // off centre.
        const float extent = std::max(bounds.boxMaximum.x, bounds.boxMaximum.y);
        figure->SetScreenPosition(x - bounds.centre.x * size * 0.5f, y + bounds.centre.y * size * 0.5f,
                                  depth);
        // A figure without extent keeps the cell scale rather than dividing by zero.
        if (extent > 0) figure->SetScale(size * CI3DFigure::kScreenTangent * depth * 0.00125f / extent);
    } else {
        const float dt = GetFrameSeconds();
        const CSpell* spell = item->GetSpell();
        if (spell && (item->GetKind() == CItem::kWeapon || item->GetKind() == CItem::kArmor)) {
            const CSpellPrototype* prototype = spell->GetPrototype();
            const int32_t school = prototype ? prototype->skillSchool : -1;
            // The school indexes the colour table, so a missing prototype (-1) or a school past
            // the eighth entry gets no glow.
            if (school >= 0 && school < static_cast<int32_t>(kSlotGlowColours.size())) {
                state->glowPhase = std::fmod(state->glowPhase + kSlotGlowRate * dt, kSlotTwoPi);
                // The sine is lifted to 0..2 and scaled to 0..0.3. At the peak, school 1 with
                // colour (0, 1, 1) gives 0.3 * 255 = 76 in green and blue, or 0xFF004C4C.
                const float intensity = (std::sin(state->glowPhase) + 1) * kSlotGlowStrength;
                const auto& colour = kSlotGlowColours[static_cast<size_t>(school)];
                figure->m_constantSpecular = 0xFF000000u |
                                             static_cast<uint32_t>(intensity * colour[0] * 255) << 16 |
                                             static_cast<uint32_t>(intensity * colour[1] * 255) << 8 |
                                             static_cast<uint32_t>(intensity * colour[2] * 255);
            } else {
                state->glowPhase = 0;
            }
        }

        // An item no longer hovered finishes its turn forwards instead of stopping askew. Its
        // speed becomes four times the angle left, so with 1 radian to go it turns at 4 per second
        // and slows as it nears the full circle. Once the speed falls below 0.1 the angle snaps to
        // 0.
        if (item == m_hoveredItem)
            state->turnSpeed += kSlotHoverAcceleration * dt;
        else if (state->turnSpeed >= kSlotStopSpeed)
            state->turnSpeed = (kSlotTwoPi - state->turnAngle) * 4;
        else
            state->turnAngle = state->turnSpeed = 0;
        // The cap also bounds the finishing turn: with more than 1.25 radians left, four times the
        // rest would exceed 5.
        state->turnSpeed = std::min(state->turnSpeed, kSlotTopSpeed);
        state->turnAngle += dt * state->turnSpeed;
        while (state->turnAngle > kSlotTwoPi) state->turnAngle -= kSlotTwoPi;

        // Figures are turned half round about x and spin on top of that: weapons about a diagonal
        // axis, other items about the vertical one. Flat items and instructions ignore the turn
        // angle.
        const CQuaternion halfTurn = CQuaternion::AxisAngle({1, 0, 0}, kSlotPi);
        if (flat)
            figure->m_localOrientation = CQuaternion::AxisAngle({0, 0, 1}, kSlotPi);
        else if (item->GetKind() == CItem::kWeapon)
            figure->m_localOrientation =
                CQuaternion::Product(halfTurn, CQuaternion::AxisAngle({1, 1, 0}, state->turnAngle));
        else if (IsInstructionItem(*item))
            figure->m_localOrientation = halfTurn;
        else
            figure->m_localOrientation =
                CQuaternion::Product(halfTurn, CQuaternion::AxisAngle({0, 1, 0}, state->turnAngle));

        DrawCellBackground(renderer, x, y, depth);
    }

    figure->m_constantDiffuse = SlotOpaque(shade, shade, shade);
    figure->SetFlags(figure->GetFlags() | CFigure::kFlagConstantColours);
    CDXDirect3DDevice* device = renderer->GetDevice();
    const bool specular = item->GetSpell() != nullptr;
    // Specular is on for this one draw only, so the glow colour does not affect what is drawn
    // next.
    if (specular && device) device->SetRenderState(platform::kRsSpecularEnable, 1);
    figure->Draw(renderer);
    if (specular && device) device->SetRenderState(platform::kRsSpecularEnable, 0);

    const CSpell* spell = item->GetSpell();
    const size_t runes =
        spell && IsSpellContainerItem(*item) ? std::min(spell->GetRuneCount(), CSpell::kRuneSlots) : 0;
    if (runes > 0) {
        float fx = 0, fy = 0, fdepth = 0;
        // Place and scale are read back from the figure because the info panel branch may have
        // changed both; the glyphs then follow the container as drawn.
        figure->GetScreenPosition(&fx, &fy, &fdepth);
        const float scale = figure->GetScale();
        if (CI3DFigure* glyph = BorrowQuad()) {
            glyph->SetQuad(fdepth * 0.9f, kSlotPixelsPerUnit, 0, 0, 35, 35, 0, 0, 32, 32);
            glyph->m_texture = m_runeTexture;
            glyph->SetScale(scale);
            const float grey = draw.panelKind == kInfoPanelKind ? 0.5f : 1.0f;
            glyph->m_colour[0] = glyph->m_colour[1] = glyph->m_colour[2] = grey;
            // The distance from the centre to the glyphs, growing with the container's size on
            // screen. With scale 0.28125 times kScreenTangent at depth 6 it is about 25.8 times
            // kScreenTangent.
            const float d = fdepth != 0 ? 550.0f * scale / fdepth : 0.0f;
            for (size_t i = 0; i < runes; ++i) {
                const int32_t letter = spell->runes[i];
                // Letters count from 1 and fill a grid of eight columns, each an eighth of the
                // texture. Letter 10 has index 9, so column 1 and row 1, giving offsets 0.125 and
                // -0.125.
                glyph->m_textureOffset[0] = static_cast<float>((letter - 1) % 8) * 0.125f;
                glyph->m_textureOffset[1] = -static_cast<float>((letter - 1) / 8) * 0.125f;
                glyph->SetScreenPosition(fx + kSlotRunePlaces[i][0] * d, fy + kSlotRunePlaces[i][1] * d,
                                         fdepth * 0.9f);
                glyph->Draw(renderer);
            }
            ReturnQuad(glyph);
        }
    }

    // The derived screen decides through CanDrop. The base version refuses everything, so a screen
    // that does not override it shows the overlay on every item outside the info panel.
    if (draw.panelKind == kInfoPanelKind || CanDrop(item, draw.panelKind)) return;
    if (CI3DFigure* refusal = BorrowQuad()) {
        // For an item at depth 6 the overlay lies at 4.8, in front of a flat item, or at 7.5,
        // behind a solid one but still before the background at 7.8.
        refusal->SetQuad(depth * (flat ? 0.8f : 1.25f), kSlotPixelsPerUnit, x - kSlotCellHalf,
                         y - kSlotCellHalf, x + kSlotCellHalf, y + kSlotCellHalf, 0, 0, 256, 256);
        refusal->m_constantDiffuse = kRefusalColour;
        refusal->SetFlags(refusal->GetFlags() | CFigure::kFlagConstantColours);
        // The colour is unpacked into the figure's own fields as well: 0x82804040 becomes about
        // 0.5, 0.25, 0.25 with alpha 130.
        refusal->m_colour[0] = static_cast<float>((kRefusalColour >> 16) & 0xFF) / 255.0f;
        refusal->m_colour[1] = static_cast<float>((kRefusalColour >> 8) & 0xFF) / 255.0f;
        refusal->m_colour[2] = static_cast<float>(kRefusalColour & 0xFF) / 255.0f;
        refusal->m_alpha = static_cast<uint8_t>(kRefusalColour >> 24);
        refusal->Draw(renderer);
        ReturnQuad(refusal);
    }
}

// Unlike DrawItem it keeps no state between frames: the face neither turns nor glows. An unknown
// hero name draws nothing.
void CSlotScreen::DrawHeroFace(CVisualizator* renderer, const SFaceDraw& draw) {
    if (!renderer) return;
    const CUnitPrototype* prototype = GetUnitDatabase().FindPrototype(draw.heroName);
    if (!prototype) return;
    const std::string& model = prototype->modelName;
    const char* letter = model == "unhuma" ? "m" : model == "unhufe" ? "f" : "";
    // Hair counts from 0 in the prototype and from 1 in the file name. Model "unhuma" with hair 0
    // and skin 3 gives "infaunhumame1face" and "facem03"; a model other than the two named leaves
    // the letter out, as in "face03".
    const std::string figureName = FormatChecked("infa%sme%dface", {model, int64_t{prototype->hair} + 1});
    const std::string pictureName =
        FormatChecked("face%s%02d", {std::string(letter), int64_t{prototype->skin}});
    CI3DFigure* figure = FindFigure(figureName);
    CTexture* picture = FindPicture(pictureName);
    if (!figure || !picture) return;

    figure->m_texture = picture;
    figure->SetScreenPosition(draw.x, draw.y, draw.depth);
    figure->SetScale(draw.size * draw.depth * CI3DFigure::kScreenTangent * 0.0009375f);
    figure->m_material = GetBlackMaterial();
    figure->m_constantDiffuse = SlotOpaque(1, 1, 1);
    figure->SetFlags(figure->GetFlags() | CFigure::kFlagConstantColours);
    // The face tilts with its height on the screen: none at y = 300, and 0.2 radians either way at
    // y = 100 and y = 500.
    figure->m_localOrientation =
        CQuaternion::Product(CQuaternion::AxisAngle({-1, 0, 0}, (draw.y - 300) * 0.001f),
                             CQuaternion::AxisAngle({1, 0, 0}, kSlotPi));
    DrawCellBackground(renderer, draw.x, draw.y, draw.depth);
    figure->Draw(renderer);
}

// Borrows the live unit for one draw: its placement, flags and the ambient light are saved,
// replaced and put back. There must be no early return between the two halves, or the unit would
// stay in its screen pose.
void CSlotScreen::DrawHeroModel(CVisualizator* renderer, CUnit* unit, float angle, float screenX,
                                bool sixWindows) {
    if (!renderer || !unit) return;
    CDXDirect3DDevice* device = renderer->GetDevice();
    if (device) {
        // Geometry still waiting in the batches has to be drawn against the old depth values,
        // before the clears below replace them.
        device->FlushBatch();
        device->FlushBatch2();
        // The whole target first, so the model shows nowhere but in the windows.
        device->ClearDepth({}, 0.0f);
        std::vector<platform::SRect> windows;
        if (sixWindows)
            windows.assign(kSlotDollWindows.begin(), kSlotDollWindows.end());
        else
            windows.push_back(screenX > 400 ? platform::SRect{410, 100, 700, 500}
                                            : platform::SRect{200, 100, 600, 500});
        // The windows are given in the 800 x 600 space, while the clear works on the real target.
        if (m_owner)
            for (platform::SRect& rect : windows) rect = m_owner->ScaleRectToScreen(rect);
        device->ClearDepth(windows, 1.0f);
    }

    const CVector position = unit->m_localPosition, worldPosition = unit->m_worldPosition;
    const CQuaternion orientation = unit->m_localOrientation, worldOrientation = unit->m_worldOrientation;
    const uint32_t ambient = renderer->GetAmbientColor();
    renderer->SetAmbientColor(0xFFFFFFFFu);
    const uint32_t flags = unit->GetFlags();
    unit->SetFlags(flags | ObjectFlag::kNoBorderFade);
    // The pose follows the clock, whatever the world's own animation did.
    if (CAnimationSystem2* player = unit->GetAnimationSystem())
        player->SetTime(static_cast<float>(platform::TimeGetTime()) / 1024.0f * 15.0f);

    // Turns screen x into a position at depth 6: 400 gives 0, the middle, and 600 gives half of
    // kScreenTangent * 6.
    const CVector place{(screenX * 0.0025f - 1) * CI3DFigure::kScreenTangent * 6,
                        CI3DFigure::kScreenTangent * 2.1f, 6};
    CQuaternion turn = CQuaternion::Product(CQuaternion::AxisAngle({0, 1, 0}, angle),
                                            CQuaternion::AxisAngle({1, 0, 0}, kSlotPi / 2));
    // Right of the middle the model also leans by 0.15 of a quarter turn, 13.5 degrees.
    if (screenX > 400)
        turn = CQuaternion::Product(turn, CQuaternion::AxisAngle({0, 0, -1}, 0.15f * kSlotPi / 2));
    unit->m_localPosition = unit->m_worldPosition = place;
    unit->m_localOrientation = unit->m_worldOrientation = turn;
    auto* part = dynamic_cast<CObject3DClientSpecific*>(unit->GetSpecificPart());
    // The scale is set to 1 after the draw rather than to a saved value, so the unit is expected
    // to arrive with scale 1.
    if (part) part->SetScale(1.2f, 1.2f, 1.2f);

    uint32_t mipFilter = 0;
    platform::IGfxDevice3D* device3D = device ? device->GetDevice3D() : nullptr;
    // The current filter is read so that it can be restored after the draw; it counts as 0 when
    // there is no device to ask.
    if (device3D) device3D->GetTextureStageState(0, platform::kTssMipFilter, mipFilter);
    if (device) device->SetTextureStageState(0, platform::kTssMipFilter, 1);
    unit->Draw(renderer);
    if (device) device->SetTextureStageState(0, platform::kTssMipFilter, mipFilter);

    if (part) part->SetScale(1.0f, 1.0f, 1.0f);
    unit->m_localPosition = position;
    unit->m_worldPosition = worldPosition;
    unit->m_localOrientation = orientation;
    unit->m_worldOrientation = worldOrientation;
    unit->SetFlags(flags);
    renderer->SetAmbientColor(ambient);
    if (device) {
        // Sends the model out while the depth windows still stand. The depth buffer itself is not
        // restored, so later draws meet the cleared values.
        device->FlushBatch();
        device->FlushBatch2();
    }
}
