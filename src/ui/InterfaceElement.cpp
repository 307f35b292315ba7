/*
 * Holds what one piece of the interface is made of (textures, figures, models, surfaces and hover
 * zones) and draws and hit-tests it for the owning manager. Parts are created through the client
 * world's managers and kept in lists whose order is also the draw or hit-test order. Draw and
 * DrawTooltips use the renderer, while DrawSurfaces and UpdateHover put surfaces on the screen.
 * Points arrive in screen pixels and are scaled to interface units before they meet a rectangle or
 * a zone. A missing figure, texture or picture is warned about once and does not stop the element.
 */
#include "ui/InterfaceElement.h"

#include <functional>
#include <string>

#include "core/Fatal.h"
#include "core/RefCounting.h"
#include "core/ReportOnce.h"
#include "figures/FigureManager.h"
#include "figures/I3DFigure.h"
#include "render/GraphicsProcessor.h"
#include "render/Material.h"
#include "render/MmpPicture.h"
#include "render/Texture.h"
#include "render/TextureManager.h"
#include "render/Visualizator.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceSurface.h"
#include "ui/InterfaceZone.h"
#include "ui/TextLabel.h"
#include "world/EntryPoint.h"
#include "world/WorldClient.h"

namespace {

// Null when the client world has no texture manager; the callers here check for it before use.
CTextureManager* Textures() {
    return GetWorldClient().GetTextureManager();
}

// A plain interface material of one colour, made by the client world's material manager.
CMaterial* MakeMaterial(float level) {
    // Null when there is no manager or it makes no material; the element is then built without
    // that material.
    CMaterialManager* materials = GetWorldClient().GetMaterialManager();
    if (!materials) return nullptr;
    CMaterial* material = materials->CreateMaterial(CInterfaceElement::kMaterialKind);
    if (!material) return nullptr;
    materials->ApplyMaterial(material, CInterfaceElement::kMaterialKind);
    material->SetDiffuse(level, level, level);
    return material;
}

// A missing interface figure or texture is left out of its element; the first time a
// name is missed it is told.
void WarnMissingOnce(const char* what, std::string_view name) {
    // The kind is part of the key, so a texture and a figure of the same name are each told once.
    if (FirstReportOf(std::string("interface ") + what + " " + std::string(name)))
        WarningPrint("The interface %s \"%s\" is missing; it is left out.\n", what,
                     std::string(name).c_str());
}

// 32-bit ARGB to A1R5G5B5: the top bit of alpha and the top five bits of each colour.
uint16_t ToA1R5G5B5(uint32_t argb) {
    // Colours are cut, not rounded: 0xFFFF8000 gives 0x8000 for alpha, 0x7C00 for red, 0x0200 for
    // green and 0 for blue, together 0xFE00. An alpha below 0x80 leaves the top bit clear.
    return static_cast<uint16_t>((argb >> 31) << 15 | ((argb >> 19) & 0x1F) << 10 |
                                 ((argb >> 11) & 0x1F) << 5 | ((argb >> 3) & 0x1F));
}

} // namespace

// The lists are still empty here, so ApplyVisibility finds nothing to change; the class name in
// front fixes the call to this class's own version.
CInterfaceElement::CInterfaceElement(CInterface3D* owner) : CInputListener(owner) {
    m_blackMaterial.Assign(MakeMaterial(0.0f));
    m_whiteMaterial.Assign(MakeMaterial(1.0f));
    CInterfaceElement::ApplyVisibility(true);
}

// Figures go through RemoveAllFigures, not just the list's own end, because a figure that lives on
// elsewhere must lose its owner pointer first.
CInterfaceElement::~CInterfaceElement() {
    m_blackMaterial.Release();
    m_whiteMaterial.Release();
    m_extraMaterial.Release();
    RemoveAllFigures();
    RemoveAllSurfaces();
    RemoveAllZones();
    RemoveAllTextures();
    RemoveAllModels();
}

// Hiding takes every surface out of residence, but showing brings back only those whose own
// visible flag is set, so a surface hidden by itself stays hidden. m_visible is not touched;
// SetVisible keeps that.
void CInterfaceElement::ApplyVisibility(bool shown) {
    for (const auto& surface : m_surfaces) {
        if (!shown)
            surface->SetResident(false);
        else if (surface->IsVisible())
            surface->SetResident(true);
    }
    // A covered element's tooltip would come back with it, left over from before.
    if (!shown)
        for (const auto& zone : m_zones) zone->HideTooltip();
}

// Figures come before models, each in list order. The result is true even when there is nothing to
// draw.
bool CInterfaceElement::Draw(CVisualizator* renderer) {
    for (const auto& figure : m_figures) figure->Draw(renderer);
    for (const auto& model : m_models) model->Draw(renderer);
    return true;
}

// The part of the tooltips drawn with the renderer; their surfaces are drawn from UpdateHover.
void CInterfaceElement::DrawTooltips(CVisualizator* renderer) {
    for (const auto& zone : m_zones)
        if (zone->GetTooltip()) zone->DrawTooltip(renderer);
}

// Blits in list order, so where two surfaces overlap the one added later ends on top.
void CInterfaceElement::DrawSurfaces() {
    for (const auto& surface : m_surfaces)
        if (surface->IsVisible()) surface->BlitToScreen();
}

void CInterfaceElement::UpdateHover() {
    if (m_zones.Empty()) return;
    // A frame drawn for the picture behind a screen about to cover this one shows no
    // tooltip: the picture would keep it over the next screen.
    const int32_t pictureState = m_owner ? m_owner->GetPictureState() : 0;
    // 1 and 3 are the manager's two states that wait for a background capture.
    if (pictureState == 1 || pictureState == 3) {
        for (const auto& zone : m_zones) zone->HideTooltip();
        return;
    }
    int32_t x = 0;
    int32_t y = 0;
    GetPointer(x, y);
    // Each zone with a tooltip gets the pointer, not just the one under it, and is updated before
    // its surfaces are drawn so that they match this frame's position.
    for (const auto& zone : m_zones) {
        if (!zone->GetTooltip()) continue;
        zone->UpdateTooltip(x, y);
        zone->DrawTooltipSurfaces();
    }
}

// The manager keeps the pointer in screen pixels. On a 1600 x 1200 screen the pixel (400, 300)
// comes out as (200, 150). Without an owner the answer is (0, 0).
void CInterfaceElement::GetPointer(int32_t& x, int32_t& y) const {
    x = m_owner ? m_owner->GetPointerX() : 0;
    y = m_owner ? m_owner->GetPointerY() : 0;
    if (m_owner) m_owner->ScalePointToInterface(x, y);
}

CMaterial* CInterfaceElement::GetBlackMaterial() const {
    return m_blackMaterial.Get();
}

CTexture* CInterfaceElement::GetTexture(size_t index) const {
    return m_textures[index].Get();
}

CI3DFigure* CInterfaceElement::GetFigure(size_t index) const {
    return m_figures[index].Get();
}

// There is no check for duplicates: a texture added twice takes two entries, and RemoveTexture
// drops one of them per call.
CTexture* CInterfaceElement::AddTextureObject(CTexture* texture) {
    if (!texture) return nullptr;
    m_textures.Append(CTypedRef<CTexture>(texture));
    return texture;
}

// Asks the manager for the texture by kind and name, then loads it. Each failure returns null and
// leaves the list unchanged, but only a failed load is warned about.
CTexture* CInterfaceElement::AddTexture(std::string_view name, int32_t kind, std::string_view folder) {
    CTextureManager* textures = Textures();
    if (!textures) return nullptr;
    CTexture* texture = textures->GetTexture(kind, name);
    if (!texture) return nullptr;
    // Held while it loads, so that a failed load gives it back to the manager.
    CTypedRef<CTexture> held(texture);
    // An empty folder selects the manager's ordinary load.
    const int loaded =
        folder.empty() ? textures->LoadTexture(texture) : textures->LoadTextureFromFolder(texture, folder);
    if (!loaded) {
        WarnMissingOnce("texture", name);
        return nullptr;
    }
    // The reference moves into the list, which from here on keeps the returned pointer usable.
    m_textures.Append(std::move(held));
    return texture;
}

CTexture* CInterfaceElement::AddNewTexture(uint32_t width, uint32_t height, int32_t kind) {
    CTextureManager* textures = Textures();
    CTexture* texture = textures ? textures->CreateBlankTexture(width, height, kind) : nullptr;
    if (!texture) return nullptr;
    // The flag is added to those the manager has already set.
    texture->SetFlags(texture->GetFlags() | kBlankTextureFlag);
    return AddTextureObject(texture);
}

// Compares by address and removes the first match only; null or a texture not in the list does
// nothing.
void CInterfaceElement::RemoveTexture(CTexture* texture) {
    if (!texture) return;
    for (size_t i = 0; i < m_textures.Size(); ++i)
        if (m_textures[i].Get() == texture) {
            RemoveTextureAt(i);
            return;
        }
}

void CInterfaceElement::RemoveTextureAt(size_t index) {
    m_textures.RemoveAt(index).Release();
}

void CInterfaceElement::RemoveAllTextures() {
    for (auto& texture : m_textures) texture.Release();
    m_textures.Clear();
}

// Compares by address; -1 when the element does not hold the figure.
int32_t CInterfaceElement::FindFigure(const CI3DFigure* figure) const {
    for (size_t i = 0; i < m_figures.Size(); ++i)
        if (m_figures[i].Get() == figure) return static_cast<int32_t>(i);
    return -1;
}

// The figure must not be null and must not be in the list yet; AddFigureObject checks both.
void CInterfaceElement::HoldFigure(CI3DFigure* figure) {
    m_figures.Append(CTypedRef<CI3DFigure>(figure));
    figure->SetOwner(this);
}

// True means the figure was already held. False covers both a newly added figure and null, so it
// is no sign of failure.
bool CInterfaceElement::AddFigureObject(CI3DFigure* figure) {
    if (!figure) return false;
    if (FindFigure(figure) >= 0) return true;
    HoldFigure(figure);
    return false;
}

// The name comes without its extension: "panel" asks for "panel.fig". A missing figure gives null,
// so callers must check the result.
CI3DFigure* CInterfaceElement::AddFigure(std::string_view name) {
    CFigureManager* figures = GetWorldClient().GetFigureManager();
    CI3DFigure* figure = figures ? figures->CreateI3DFigure(std::string(name) + ".fig") : nullptr;
    if (!figure) {
        WarnMissingOnce("figure", std::string(name) + ".fig");
        return nullptr;
    }
    AddFigureObject(figure);
    figure->m_material = m_blackMaterial.Get();
    // Takes the texture that is first at this moment. One added later is not passed on to existing
    // figures, so textures belong before figures.
    figure->m_texture = m_textures.Empty() ? nullptr : m_textures[0].Get();
    return figure;
}

// Like AddFigure but without a file name, so a failure has no name to report and just gives null.
CI3DFigure* CInterfaceElement::AddShapeFigure() {
    CFigureManager* figures = GetWorldClient().GetFigureManager();
    CI3DFigure* figure = figures ? figures->CreateI3DFigure() : nullptr;
    if (!figure) return nullptr;
    AddFigureObject(figure);
    figure->m_material = m_blackMaterial.Get();
    figure->m_texture = m_textures.Empty() ? nullptr : m_textures[0].Get();
    return figure;
}

// Puts the new figure into the old one's place in the list, so its index and its turn in the
// drawing stay the same. When the old figure is not held or the new one cannot be made, the result
// is null and the old figure stays.
CI3DFigure* CInterfaceElement::ReplaceFigure(CI3DFigure* old, std::string_view name) {
    const int32_t index = FindFigure(old);
    if (index < 0) return nullptr;
    CFigureManager* figures = GetWorldClient().GetFigureManager();
    CI3DFigure* figure = figures ? figures->CreateI3DFigure(std::string(name) + ".fig") : nullptr;
    if (!figure) {
        WarnMissingOnce("figure", std::string(name) + ".fig");
        return nullptr;
    }
    CTypedRef<CI3DFigure> held(figure);
    figure->SetOwner(this);
    // Placement, scale, texture and texture offset are carried over from the old figure, but the
    // material is not: it starts again as the black one.
    figure->m_material = m_blackMaterial.Get();
    figure->m_localPosition = old->m_localPosition;
    figure->m_localOrientation = old->m_localOrientation;
    figure->m_scaleMatrix = old->m_scaleMatrix;
    figure->m_texture = old->m_texture;
    figure->m_textureOffset[0] = old->m_textureOffset[0];
    figure->m_textureOffset[1] = old->m_textureOffset[1];
    CTypedRef<CI3DFigure>& slot = m_figures[static_cast<size_t>(index)];
    // Must come before the slot is overwritten, since that may drop the last reference to the old
    // figure.
    old->SetOwner(nullptr);
    slot = std::move(held);
    return figure;
}

bool CInterfaceElement::RemoveFigure(CI3DFigure* figure) {
    const int32_t index = FindFigure(figure);
    if (index < 0) return false;
    RemoveFigureAt(static_cast<size_t>(index));
    return true;
}

void CInterfaceElement::RemoveFigureAt(size_t index) {
    // The reference is taken out of the list but still held here, so the figure is alive while its
    // owner is cleared.
    CTypedRef<CI3DFigure> figure = m_figures.RemoveAt(index);
    // A pooled figure must not point back at an element that may be gone.
    if (figure.Get()) figure->SetOwner(nullptr);
    figure.Release();
}

void CInterfaceElement::RemoveAllFigures() {
    for (auto& figure : m_figures) {
        if (figure.Get()) figure->SetOwner(nullptr);
        figure.Release();
    }
    m_figures.Clear();
}

// The zone gets the manager, not this element, as its owner. The list owns the zone; the returned
// pointer is good until the zone is removed.
CInterfaceZone* CInterfaceElement::AddZone() {
    return m_zones.Append(std::make_unique<CInterfaceZone>(m_owner)).get();
}

void CInterfaceElement::RemoveZoneAt(size_t index) {
    m_zones.RemoveAt(index);
}

void CInterfaceElement::RemoveAllZones() {
    m_zones.Clear();
}

// Takes ownership; null adds nothing and returns null. Residency is not set here but in
// ApplyVisibility.
CInterfaceSurface* CInterfaceElement::AddSurface(std::unique_ptr<CInterfaceSurface> surface) {
    if (!surface) return nullptr;
    return m_surfaces.Append(std::move(surface)).get();
}

void CInterfaceElement::RemoveSurfaceAt(size_t index) {
    m_surfaces.RemoveAt(index);
}

void CInterfaceElement::RemoveAllSurfaces() {
    m_surfaces.Clear();
}

// Unlike AddSurface, null is accepted and stands for a plain CInterfaceModel, so there is a model
// to return either way.
CInterfaceModel* CInterfaceElement::AddModel(std::unique_ptr<CInterfaceModel> model) {
    if (!model) model = std::make_unique<CInterfaceModel>();
    return m_models.Append(std::move(model)).get();
}

void CInterfaceElement::RemoveAllModels() {
    m_models.Clear();
}

// Takes screen pixels; the arguments are copies, so scaling them does not reach the caller. Where
// zones overlap the one added first wins, and -1 means none was hit.
int32_t CInterfaceElement::ZoneAt(int32_t x, int32_t y) const {
    if (m_owner) m_owner->ScalePointToInterface(x, y);
    for (size_t i = 0; i < m_zones.Size(); ++i)
        if (m_zones[i]->HitTest(x, y)) return static_cast<int32_t>(i);
    return -1;
}

// The right and bottom edges lie outside: a rectangle from 100 to 200 contains 100 and 199 but not
// 200, so neighbours that share an edge never both match.
bool CInterfaceElement::ContainsPoint(int32_t x, int32_t y) const {
    if (m_owner) m_owner->ScalePointToInterface(x, y);
    return x >= m_rect.left && x < m_rect.right && y >= m_rect.top && y < m_rect.bottom;
}

// With apply false only the flag changes; surfaces and tooltips stay as they are until
// ApplyVisibility runs.
void CInterfaceElement::SetVisible(bool visible, bool apply) {
    m_visible = visible ? 1 : 0;
    if (apply) ApplyVisibility(visible);
}

// Unpacks the archive picture into a width x height buffer of 32-bit pixels, then writes a
// copyWidth x copyHeight area of the texture at (x, y). Without a usable picture that area is
// filled white and the result is false. A texture that is null or cannot be locked is a fatal
// error.
bool CInterfaceElement::LoadPicture(CTexture* texture, std::string_view name, int32_t width, int32_t height,
                                    int32_t copyWidth, int32_t copyHeight, int32_t x, int32_t y) {
    CTextureManager* textures = Textures();
    const std::string entryName = std::string(name) + ".mmp";
    uint32_t size = 0;
    const uint8_t* entry = textures ? textures->LookupArchiveEntry(entryName.c_str(), &size) : nullptr;
    std::vector<uint32_t> pixels;
    CMmpPicture picture;
    // A width or height of zero or less also counts as not found, but is not warned about.
    const bool found = entry && width > 0 && height > 0 && picture.Open({entry, size}, entryName);
    if (!found && width > 0 && height > 0 && FirstReportOf("picture " + entryName))
        WarningPrint("Can't find picture \"%s\"%s; its place is drawn white\n", entryName.c_str(),
                     entry ? " (damaged)" : "");
    if (found) {
        pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
        GetGraphicsProcessor().UnpackPicture(pixels, picture.GetLevel(0), pixels.size(),
                                             picture.GetHeader().format == kMmpFormatPNT3);
    }

    platform::SLockedRect locked;
    if (!texture || !texture->LockSurface(locked)) ReportFatalD3DError(0x80004005u, "Can't lock surface.\n");
    // The copy stays inside the texture's 16-bit rows, whatever the caller asked.
    const bool sixteenBits = platform::DescribePixelFormat(locked.format).bitsPerPixel == 16;
    // Clips the area to the texture, in 64 bits so that the sums cannot overflow. With x = -10 and
    // copyWidth = 64 on a 256-wide texture, columns 0 to 53 are written and the first reads source
    // column 10. A texture that is not 16-bit gets right = 0, so no pixel is written.
    const int64_t left = std::max(x, 0);
    const int64_t top = std::max(y, 0);
    const int64_t right = sixteenBits ? std::min<int64_t>(int64_t{x} + copyWidth, locked.width) : 0;
    const int64_t bottom = std::min<int64_t>(int64_t{y} + copyHeight, locked.height);
    for (int64_t row = top; row < bottom; ++row) {
        const std::span<uint8_t> out = locked.Row(static_cast<uint32_t>(row));
        for (int64_t column = left; column < right; ++column) {
            // All bits set is opaque white, kept when there is no picture. With a picture, places
            // beyond its width or height get 0, which is transparent black.
            uint16_t value = 0xFFFF;
            if (found) {
                const int64_t sourceX = column - x;
                const int64_t sourceY = row - y;
                value = sourceX < width && sourceY < height
                            ? ToA1R5G5B5(pixels[static_cast<size_t>(sourceY * width + sourceX)])
                            : 0;
            }
            // Two bytes a pixel, low byte first.
            out[static_cast<size_t>(column) * 2] = static_cast<uint8_t>(value);
            out[static_cast<size_t>(column) * 2 + 1] = static_cast<uint8_t>(value >> 8);
        }
    }
    texture->UnlockSurface();
    // A damaged picture has an entry too, so this depends on the entry and not on found. A
    // non-null entry also implies that the manager exists.
    if (entry) textures->CloseFile(const_cast<uint8_t*>(entry));
    return found;
}

// The renderer's frame time times 0.001: 16 gives 0.016. Without a renderer it is 0, so a caller
// that divides by it must allow for that.
float GetFrameSeconds() {
    CVisualizator* renderer = GetVisualizator();
    return renderer ? static_cast<float>(renderer->GetFrameTime()) * 0.001f : 0.0f;
}
