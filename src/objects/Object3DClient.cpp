/*
 * Draws one map object built from figures and lays its shadow on the ground. FigureAdded files a
 * figure under one of two texture sets by its material kind, then under a material group; Draw
 * walks sets, groups and figures in that order. Draw also settles the transforms-cached flag, the
 * screen rectangle and the drawn flag, which the shadow refresh and the hit tests read afterwards.
 * DrawShadow flattens the figures along the combined light direction into a small map, copies that
 * to a texture and draws it on a ground mesh, rebuilding both only when needed. Several working
 * buffers are static and shared by all objects, so these draws must run one at a time.
 */
#include "objects/Object3DClient.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "app/Settings.h"
#include "core/Fatal.h"
#include "core/RefCounting.h"
#include "figures/Animation.h"
#include "figures/Figure.h"
#include "figures/ModelInstance.h"
#include "objects/MapObject.h"
#include "objects/ObjectFlags.h"
#include "objects/Unit.h"
#include "platform/Clock.h"
#include "render/Direct3DDevice.h"
#include "render/Light.h"
#include "render/Surface.h"
#include "render/Terrain.h"
#include "render/TextureManager.h"
#include "render/TransformLibrary.h"
#include "render/Visualizator.h"
#include "world/WorldClient.h"

namespace {

constexpr int32_t kPointLightKey = CLight::kTypePoint;
// A light in reach with this bit makes Draw clear the transforms-cached flag, so the figures are
// lit anew in that frame.
constexpr uint32_t kLightRelights = 0x100;
// Lights with this bit are left out of the sum in ShadowDirection.
constexpr uint32_t kLightNoShadow = 0x400;
// A point light with this bit weighs ten times as much in ShadowDirection.
constexpr uint32_t kLightStrong = 0x800;
// Compared with a squared distance: DrawSet skips figures more than about 31623 units from the
// object's origin.
constexpr float kFarFigure = 1e9f;
// Also a squared distance, used by the shadow: its limit is 100000 units.
constexpr float kFarShadowFigure = 1e10f;
// tan 20 degrees: no shadow is longer than that of a light 20 degrees high.
constexpr float kFlattestSlope = 0.36397f;
// The same 20 degrees in radians, for comparison with the result of atan2.
constexpr float kFlattestElevation = 3.14159265f / 9.0f;

// No name, an empty one or "none" in any case keeps a set's texture.
bool IsNone(const char* name) {
    if (!name || !*name) return true;
    std::string_view text(name);
    // The length is tested first because this form of std::equal reads four characters of "none"
    // without a bound of its own.
    return text.size() == 4 && std::equal(text.begin(), text.end(), "none", [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The clip and screen stacks have to carry the same matrices, so they are pushed together here and
// popped together by PopBoth. A push left without its pop would shift everything drawn later.
void PushBoth(CTransformLibrary& library, const CMatrix4& matrix) {
    library.PushMatrix(matrix, CTransformLibrary::kStackClip);
    library.PushMatrix(matrix, CTransformLibrary::kStackScreen);
}

void PopBoth(CTransformLibrary& library) {
    library.PopMatrix(CTransformLibrary::kStackClip);
    library.PopMatrix(CTransformLibrary::kStackScreen);
}

// Rectangles that share just an edge do not meet, in keeping with the half-open test in Contains.
bool Meets(const platform::SRect& a, const platform::SRect& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// The right and bottom edges lie outside: a rectangle from 0 to 10 holds x = 9 but not x = 10.
bool Contains(const platform::SRect& rect, int32_t x, int32_t y) {
    return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
}

// Grows the first rectangle to cover the second. Empty rectangles are passed over, and an empty
// target is replaced rather than widened; otherwise a zeroed start would pull the top left corner
// to 0, 0.
void Unite(platform::SRect& into, const platform::SRect& rect) {
    if (rect.Width() <= 0 || rect.Height() <= 0) return;
    if (into.Width() <= 0 || into.Height() <= 0) {
        into = rect;
        return;
    }
    into.left = std::min(into.left, rect.left);
    into.top = std::min(into.top, rect.top);
    into.right = std::max(into.right, rect.right);
    into.bottom = std::max(into.bottom, rect.bottom);
}

// The weights add up to 1, so white gives 1 and pure green 0.6.
float Brightness(const SColourValue& colour) {
    return 0.3f * colour.r + 0.6f * colour.g + 0.1f * colour.b;
}

// A zero vector comes back unchanged instead of dividing by zero. RenderShadow relies on this to
// notice a light shining straight down.
CVector Normalised(const CVector& v) {
    const float length = std::sqrt(v.Dot(v));
    return length > 0 ? v * (1.0f / length) : v;
}

// The projected points of every caster shared by all objects between calls.
std::vector<std::array<float, 2>>& ShadowPoints() {
    // One buffer serves all objects, so it keeps its capacity between calls. Whoever takes it must
    // clear it first and be done with it before another object asks for it.
    static std::vector<std::array<float, 2>> points = [] {
        std::vector<std::array<float, 2>> reserved;
        reserved.reserve(4096);
        return reserved;
    }();
    return points;
}

// The mesh a figure casts its shadow with: its part in the object's model instance
// when the instance holds it, else the figure's own, as the figure is drawn.
SMeshView CasterMesh(const CFigure& figure, const CModelInstance* instance) {
    if (instance && instance->HasPart(figure.GetPartName()))
        return instance->GetPartMesh(figure.GetPartName());
    return figure.GetMesh();
}

} // namespace

CObject3DClientSpecific::~CObject3DClientSpecific() {
    // The qualified name binds the call to this class's own Destroy, which is what a destructor
    // can reach anyway.
    CObject3DClientSpecific::Destroy();
}

// Managers given here come before those of the owner's world. A null one makes its accessor below
// fall back on the world.
void CObject3DClientSpecific::SetManagers(CTextureManager* textures, CMaterialManager* materials,
                                          CLightManager* lights) {
    m_textureManager = textures;
    m_materialManager = materials;
    m_lightManager = lights;
}

CTextureManager* CObject3DClientSpecific::Textures() const {
    if (m_textureManager) return m_textureManager;
    // The world is asked for only when the owner is held by a manager; without one the result is
    // null, and callers have to expect that.
    CBaseWorld* world = m_owner && m_owner->GetManager() ? m_owner->QueryWorld() : nullptr;
    return world ? world->GetTextureManager() : nullptr;
}

CMaterialManager* CObject3DClientSpecific::Materials() const {
    if (m_materialManager) return m_materialManager;
    CBaseWorld* world = m_owner && m_owner->GetManager() ? m_owner->QueryWorld() : nullptr;
    return world ? world->GetMaterialManager() : nullptr;
}

CLightManager* CObject3DClientSpecific::Lights() const {
    if (m_lightManager) return m_lightManager;
    CBaseWorld* world = m_owner && m_owner->GetManager() ? m_owner->QueryWorld() : nullptr;
    return world ? world->GetLightManager() : nullptr;
}

int CObject3DClientSpecific::Create() {
    // -1 means that no walk with FirstMaterial and NextMaterial is under way.
    m_iterator = -1;
    m_partFlags = 0;
    m_fade = 1.0f;
    ClearShadow();
    ReleaseWoundsTexture();
    m_sets = {};
    m_cachedSince = 0;
    m_scale = {1, 1, 1};
    return 1;
}

void CObject3DClientSpecific::Destroy() {
    ClearShadow();
    ReleaseWoundsTexture();
    m_sets = {};
    m_textures.clear();
    m_materials.clear();
    // Cleared together with m_materials, because SetHighlight uses one index for both lists.
    m_savedColours.clear();
    m_owner = nullptr;
    m_cachedSince = 0;
    m_partFlags = 0;
}

// Decides which of the two sets a kind belongs to: 3 is primary and goes to m_sets[0], while 5, 12
// or 17 go to m_sets[1].
bool CObject3DClientSpecific::IsPrimaryKind(int32_t kind) {
    return kind >= 1 && kind <= 16 && kind != 2 && kind != 5 && kind != 10 && kind != 12;
}

// Matches against the key the set's texture carries now, which SetTextureForKind may have changed
// since the texture was made. Null means that neither set holds this kind.
CObject3DClientSpecific::STextureSet* CObject3DClientSpecific::SetForKind(int32_t kind) {
    for (auto& set : m_sets)
        if (set && set->texture.Get() && set->texture->GetCreationKey() == kind) return set.get();
    return nullptr;
}

// Makes the set for a kind, or re-keys the set already in that place. An occupied place keeps its
// texture and groups and takes the new key, so SetForKind then finds it under the new kind.
CTexture* CObject3DClientSpecific::SetTextureForKind(int32_t kind) {
    std::unique_ptr<STextureSet>& set = m_sets[IsPrimaryKind(kind) ? 0 : 1];
    if (set) {
        set->texture->SetCreationKey(kind);
        if (IsPrimaryKind(kind))
            DebugPrint("Adding new primary texture set with one exist\nFor object \"%s\" with ID=%d!\n",
                       m_owner ? m_owner->GetName() : "", m_owner ? m_owner->GetKey() : -1);
        return set->texture.Get();
    }
    CTextureManager* textures = Textures();
    CTexture* texture = textures ? textures->NewTexture(kind) : nullptr;
    if (!texture) return nullptr;
    // The set is made only after the texture exists, so a failed NewTexture leaves the place empty
    // and a set in m_sets starts out with a texture.
    set = std::make_unique<STextureSet>();
    set->texture.Assign(texture);
    // The texture is held twice, by the set and by this list; ApplyTextureName has to exchange
    // both.
    m_textures.emplace_back(texture);
    return texture;
}

// Returns the group for a material key within the kind's set and creates it with a new material on
// the first request. The set must exist already: null means there is none, or that no material
// could be made.
CObject3DClientSpecific::SMaterialGroup* CObject3DClientSpecific::AddGroup(int32_t kind,
                                                                           int32_t materialKey) {
    STextureSet* set = SetForKind(kind);
    if (!set) return nullptr;
    for (SMaterialGroup& group : set->groups)
        if (group.material->GetCreationKey() == materialKey) return &group;
    CMaterialManager* materials = Materials();
    CMaterial* material = materials ? materials->CreateMaterial(materialKey) : nullptr;
    if (!material) return nullptr;
    SMaterialGroup& group = set->groups.emplace_back();
    group.material.Assign(material);
    m_materials.emplace_back(material);
    // One stack of saved colours goes in for each material, at the same index, so that
    // SetHighlight can walk both lists together.
    m_savedColours.emplace_back();
    return &group;
}

// Unlike GetSlotMaterial, this creates the missing set, so null is left for the case that no
// texture could be made.
CTexture* CObject3DClientSpecific::GetTextureSlot(int32_t textureType) {
    for (const auto& texture : m_textures)
        if (texture->GetCreationKey() == textureType) return texture.Get();
    return SetTextureForKind(textureType);
}

// May add a group and its material, but not a set: for a kind without a set the result is null.
CMaterial* CObject3DClientSpecific::GetSlotMaterial(int32_t textureType, int32_t materialType) {
    SMaterialGroup* group = AddGroup(textureType, materialType);
    return group ? group->material.Get() : nullptr;
}

// Sorts a figure into its set and group, creating whichever is missing. The set comes first
// because AddGroup fails without it. Adding the same figure again changes nothing and still
// returns 1; 0 means a null figure, or no texture or material to be had.
int CObject3DClientSpecific::FigureAdded(CFigure* figure) {
    if (!figure) return 0;
    const auto kind = static_cast<int32_t>(figure->GetMaterialKind());
    const auto materialKey = static_cast<int32_t>(figure->GetMaterialNumber());
    if (!std::ranges::any_of(m_textures, [kind](const auto& t) { return t->GetCreationKey() == kind; }) ||
        !SetForKind(kind))
        SetTextureForKind(kind);
    SMaterialGroup* group = AddGroup(kind, materialKey);
    if (!group) return 0;
    // A second entry in the group would make DrawSet draw the figure twice.
    if (std::ranges::none_of(group->figures, [figure](const CObjectRef& r) { return r.Get() == figure; }))
        group->figures.emplace_back(figure);
    return 1;
}

// Stops at the first group that holds the figure. The group, its material and the set remain even
// when their last figure leaves, so a figure added later with the same keys finds them again.
bool CObject3DClientSpecific::TakeOutOfGroups(CFigure* figure) {
    for (auto& set : m_sets) {
        if (!set) continue;
        for (SMaterialGroup& group : set->groups) {
            auto found = std::ranges::find_if(group.figures,
                                              [figure](const CObjectRef& r) { return r.Get() == figure; });
            if (found != group.figures.end()) {
                group.figures.erase(found);
                return true;
            }
        }
    }
    return false;
}

// The figure has to be known to the owner and also sit in a group; otherwise the result is null.
// Leaving the group drops the reference the group held.
CFigure* CObject3DClientSpecific::DetachFigureByName(std::string_view name) {
    CFigure* figure = FindFigureByName(name);
    return figure && TakeOutOfGroups(figure) ? figure : nullptr;
}

int CObject3DClientSpecific::FigureRemoved(CFigure* figure) {
    return TakeOutOfGroups(figure) ? 1 : 0;
}

CFigure* CObject3DClientSpecific::FindFigureByName(std::string_view name) {
    return m_owner ? m_owner->FindPart(name) : nullptr;
}

CFigure* CObject3DClientSpecific::FindFigureByKey(int32_t key) {
    return m_owner ? m_owner->FindFigureByKey(key) : nullptr;
}

void CObject3DClientSpecific::GetScale(float& sx, float& sy, float& sz) const {
    sx = m_scale[0];
    sy = m_scale[1];
    sz = m_scale[2];
}

// Gives a set its named texture in one of two ways. If the manager already has a texture of this
// kind and name, the set shares it; otherwise the set's own texture takes the name and is loaded.
// Names that IsNone accepts and empty sets change nothing.
void CObject3DClientSpecific::ApplyTextureName(int index, const char* name) {
    STextureSet* set = m_sets[index].get();
    if (IsNone(name) || !set) return;
    CTextureManager* textures = Textures();
    if (!textures) return;
    CTexture* old = set->texture.Get();
    const int32_t kind = old->GetCreationKey();
    if (CTexture* found = textures->FindTexture(kind, name)) {
        // The list is switched while the set still holds the old texture, so the pointer compared
        // here stays valid through the loop.
        for (auto& held : m_textures)
            if (held.Get() == old) held.Assign(found);
        set->texture.Assign(found);
        return;
    }
    old->SetName(name);
    (void)textures->LoadTexture(old); // a texture not found is told by LoadTexture and drawn blank
}

// The names are stored even when no set exists yet, so that ModelLoaded can apply them once the
// figures have made the sets. Null is stored as an empty name.
void CObject3DClientSpecific::SetTextures(const char* primary, const char* secondary) {
    m_primaryName = primary ? primary : "";
    m_secondaryName = secondary ? secondary : "";
    ApplyTextureName(0, primary);
    ApplyTextureName(1, secondary);
}

// Fetches the wounds texture once and reloads it when its composed file differs. It needs the
// primary set, since Draw lays the wounds over that one. Returns 1 when the texture is ready and 0
// otherwise.
int CObject3DClientSpecific::CreateWoundsTexture(const std::string& name) {
    if (!m_sets[0]) return 0;
    CTextureManager* textures = Textures();
    if (!m_woundsTexture.Get()) {
        CTexture* texture = textures ? textures->GetTexture(kWoundsTextureKind, name) : nullptr;
        if (!texture) {
            ReportFatalError("Can't create wounds texture for object \"%s\" ID = %d\n",
                             m_owner ? m_owner->GetClassName() : "", m_owner ? m_owner->GetKey() : -1);
            return 0;
        }
        m_woundsTexture.Assign(texture);
    }
    // Loaded again only when the composed file changed since the last load.
    std::vector<uint8_t> bytes;
    (void)textures->ReadComposedFile(name, bytes); // no file leaves the bytes empty, handled below
    // The whole file is compared with the bytes of the last successful load; equal bytes leave the
    // loaded texture as it is. An empty result counts as changed, so LoadTexture decides whether
    // there is anything to show.
    if (bytes.empty() || bytes != m_woundsBytes) {
        CTexture* texture = m_woundsTexture.Get();
        texture->SetFlags(texture->GetFlags() & ~CTexture::kFlagLoaded);
        if (!textures->LoadTexture(texture)) {
            // After a failed load the texture goes too, so Draw finds no overlay and the next call
            // begins with GetTexture again.
            ReleaseWoundsTexture();
            return 0;
        }
        // Stored only after the load succeeded; stored earlier, a failed load would look like an
        // unchanged file the next time.
        m_woundsBytes = std::move(bytes);
    }
    return 1;
}

// Texture and bytes go together. If the bytes stayed, a newly fetched texture could compare as
// unchanged and be left unloaded.
void CObject3DClientSpecific::ReleaseWoundsTexture() {
    m_woundsTexture.Reset();
    m_woundsBytes.clear();
}

// Applies the materials anew from their creation keys; the textures themselves are named and
// loaded by SetTextures.
void CObject3DClientSpecific::LoadTextures() {
    CMaterialManager* materials = Materials();
    if (!materials) return;
    for (auto& material : m_materials) materials->ApplyMaterial(material.Get(), material->GetCreationKey());
}

void CObject3DClientSpecific::ModelLoaded() {
    LoadTextures();
    // Copies, because SetTextures overwrites both members and goes on using the pointers it was
    // given.
    const std::string primary = m_primaryName, secondary = m_secondaryName;
    SetTextures(primary.empty() ? nullptr : primary.c_str(),
                secondary.empty() || SameName(secondary, "none") ? nullptr : secondary.c_str());
}

// Gathers the lights near enough to matter for an object. The main light is left out along with
// disabled ones; Draw passes the renderer's sun light for it.
void CObject3DClientSpecific::CollectLights(CLightManager& lights, const CLight* mainLight, const CVector& at,
                                            std::vector<CLight*>& out) {
    out.clear();
    CInstantIterator iterator;
    for (CBaseObject* object = iterator.First(&lights); object; object = iterator.Next()) {
        auto* light = static_cast<CLight*>(object);
        if (light == mainLight || (light->GetFlags() & CLight::kFlagDisabled)) continue;
        // The margin of 10 belongs to the distance, not to its square, hence the root. With a
        // squared range of 400 the reach is 30, so a light 25 units away is taken: 900 against
        // 625.
        const float reach = std::sqrt(light->GetSquaredRange()) + 10.0f;
        const CVector offset = light->Description().position - at;
        if (reach * reach >= offset.Dot(offset)) out.push_back(light);
    }
}

// How opaque the object is near the border of the terrain, from 0 to 255. Without an owner, a
// client world or a loaded terrain, or with the flag against fading, it is fully opaque.
uint8_t CObject3DClientSpecific::BorderAlpha() const {
    if (!m_owner || (m_owner->GetFlags() & ObjectFlag::kNoBorderFade)) return 255;
    auto* world = m_owner->GetManager() ? dynamic_cast<CWorldClient*>(m_owner->QueryWorld()) : nullptr;
    CTerrain* terrain = world ? world->GetTerrain() : nullptr;
    if (!terrain || !terrain->IsLoaded()) return 255;
    // Clamped before the cast, since a value of 256 would wrap to 0 and make the object vanish.
    return static_cast<uint8_t>(std::clamp(terrain->GetBorderAlpha(m_owner->GetPosition()), 0, 255));
}

// Draws the figures of one set and reports through the last two arguments. It may turn anyVisible
// on and allCached off but not the other way, so Draw can pass the same two variables for both
// sets. The figures' rectangles are gathered in m_drawRect; rect itself only tells whether they
// are wanted.
void CObject3DClientSpecific::DrawSet(CVisualizator& renderer, STextureSet& set, CTexture* overlay,
                                      std::span<CLight* const> lights, uint8_t alpha, platform::SRect* rect,
                                      bool& anyVisible, bool& allCached) {
    if (renderer.SetTexture(0, set.texture.Get()) == 0)
        ReportFatalError("CObject3DClientSpecific::Draw.\n SetTexture failed.\n");
    CTransformLibrary* library = renderer.GetTransformLibrary();
    const bool cached = (m_owner->GetFlags() & ObjectFlag::kTransformsCached) != 0;
    for (SMaterialGroup& group : set.groups) {
        for (CObjectRef& held : group.figures) {
            auto* figure = static_cast<CFigure*>(held.Get());
            const CVector& local = figure->m_localPosition;
            // A figure skipped here leaves allCached alone, so it cannot hold back the caching of
            // the others.
            if (local.Dot(local) > kFarFigure) continue;
            // Without the owner's cached flag the figures lose their lit mark before the draw. A
            // figure that still lacks it afterwards keeps the object from being marked as cached.
            if (!cached) figure->SetFlags(figure->GetFlags() & ~CFigure::kFlagLit);
            // Lies on top of the object's placement and scale that Draw pushed, and is popped
            // before the next figure so that placements do not add up.
            if (library) PushBoth(*library, PlacementMatrix(figure->m_localOrientation, local));
            platform::SRect figureRect{};
            if (renderer.DrawFigure(figure, lights, group.material.Get(), alpha, rect ? &figureRect : nullptr,
                                    overlay ? set.texture.Get() : nullptr, overlay) == 0)
                ReportFatalError("CObject3DClientSpecific::Draw.\n CFigure::Draw failed.\n");
            if (figure->GetFlags() & CFigure::kFlagDrawn) {
                anyVisible = true;
                if (rect) Unite(m_drawRect, figureRect);
            }
            if (library) PopBoth(*library);
            if (!(figure->GetFlags() & CFigure::kFlagLit)) allCached = false;
        }
    }
}

// Updates the model and animation, picks the lights, draws both sets and then writes the outcome
// into the owner's flags. A hidden object returns 1 at once, with the rectangle and the flags
// untouched.
int CObject3DClientSpecific::Draw(CVisualizator* renderer, platform::SRect* rect) {
    if (!m_owner || (m_owner->GetFlags() & ObjectFlag::kHidden)) return 1;
    CObject3D& owner = *m_owner;
    owner.RefreshModel();
    // Kept from before the cached flag is cleared, so the end of this method can tell a newly
    // cached object from one that was cached already.
    const uint32_t startFlags = owner.GetFlags();
    // An object that is not static gives up its cached transforms in each frame and has to earn
    // the flag again.
    if (!(startFlags & ObjectFlag::kStatic))
        owner.SetFlags(owner.GetFlags() & ~ObjectFlag::kTransformsCached);
    if (rect) {
        m_drawRect = {};
        *rect = {};
    }
    if (CAnimationSystem2* animation = owner.GetAnimationSystem()) animation->Update();

    static std::vector<CLight*> lights;
    lights.clear();
    if (CLightManager* manager = Lights()) {
        CollectLights(*manager, renderer ? renderer->GetSunLight() : nullptr, owner.GetPosition(), lights);
        // Has to happen before DrawSet, which reads the cached flag to decide whether the figures
        // lose their lit mark.
        for (CLight* light : lights)
            if (light->GetFlags() & kLightRelights)
                owner.SetFlags(owner.GetFlags() & ~ObjectFlag::kTransformsCached);
    }
    bool anyVisible = false, allCached = true;
    CTransformLibrary* library = renderer ? renderer->GetTransformLibrary() : nullptr;
    if (renderer) {
        // The stacks take the object's placement, then the scale, then each figure's placement,
        // and are popped in reverse. A vertex thus passes through its figure's placement first,
        // the order RenderShadow repeats by hand.
        if (library) PushBoth(*library, PlacementMatrix(owner.m_worldOrientation, owner.GetPosition()));
        const bool scaled = m_scale != std::array<float, 3>{1, 1, 1};
        if (scaled && library) {
            CMatrix4 scale;
            scale.At(0, 0) = m_scale[0];
            scale.At(1, 1) = m_scale[1];
            scale.At(2, 2) = m_scale[2];
            PushBoth(*library, scale);
        }
        // The border fade and the object's own fade multiply: a border alpha of 200 with a fade of
        // 0.5 gives 100.
        const auto alpha = static_cast<uint8_t>(std::lrint(BorderAlpha() * std::clamp(m_fade, 0.0f, 1.0f)));
        // The wounds lie over the primary set only.
        if (m_sets[0])
            DrawSet(*renderer, *m_sets[0], m_woundsTexture.Get(), lights, alpha, rect, anyVisible, allCached);
        if (m_sets[1]) DrawSet(*renderer, *m_sets[1], nullptr, lights, alpha, rect, anyVisible, allCached);
        if (scaled && library) PopBoth(*library);
        if (library) PopBoth(*library);
    }
    // Also true when nothing was drawn at all, for want of a renderer or of figures.
    if (allCached) {
        owner.SetFlags(owner.GetFlags() | ObjectFlag::kTransformsCached);
        if (!(startFlags & ObjectFlag::kTransformsCached)) {
            m_cachedSince = platform::GetClock().Milliseconds();
            // A static object with cached transforms no longer asks for a new shadow by itself.
            // This requests one more for the state it has just settled in.
            m_partFlags |= kFlagShadowRefresh;
        }
    } else {
        owner.SetFlags(owner.GetFlags() & ~ObjectFlag::kTransformsCached);
    }
    // The caller's rectangle is the owner's screen rectangle.
    if (rect) *rect = m_drawRect;
    // The hit tests give 0 while this flag is off, so an object that showed no figure in its last
    // draw cannot be picked.
    owner.SetFlags(anyVisible ? owner.GetFlags() | ObjectFlag::kDrawn
                              : owner.GetFlags() & ~ObjectFlag::kDrawn);
    return 1;
}

// The coarsest of the three tests: a point between two figures still counts as long as it is
// inside the object's rectangle.
int CObject3DClientSpecific::HitTestPoint(int32_t x, int32_t y) {
    if (!m_owner || !(m_owner->GetFlags() & ObjectFlag::kDrawn)) return 0;
    return Contains(m_owner->GetScreenRect(), x, y) ? 1 : 0;
}

// Tests the rectangles of the figures one by one, so a selection that touches just a gap between
// them does not count.
int CObject3DClientSpecific::HitTestRect(const platform::SRect& rect) {
    if (!m_owner || !(m_owner->GetFlags() & ObjectFlag::kDrawn)) return 0;
    for (CFigure* figure : m_owner->GetFigures())
        if ((figure->GetFlags() & CFigure::kFlagDrawn) && Meets(rect, figure->GetScreenRect())) return 1;
    return 0;
}

int CObject3DClientSpecific::HitTestFigures(int32_t x, int32_t y) {
    if (!m_owner || !(m_owner->GetFlags() & ObjectFlag::kDrawn)) return 0;
    for (CFigure* figure : m_owner->GetFigures())
        if ((figure->GetFlags() & CFigure::kFlagDrawn) && Contains(figure->GetScreenRect(), x, y)) return 1;
    return 0;
}

// The saved colours form a stack, so highlights may nest. Switched on twice, it saves the real
// colour and then white; the first switch off brings back white and the second the real colour.
// Only red, green and blue of the diffuse colour are kept.
void CObject3DClientSpecific::SetHighlight(bool highlighted) {
    for (size_t i = 0; i < m_materials.size(); ++i) {
        SMaterialProperties& properties = m_materials[i]->Properties();
        std::vector<std::array<float, 3>>& saved = m_savedColours[i];
        if (highlighted) {
            saved.push_back({properties.diffuse.r, properties.diffuse.g, properties.diffuse.b});
            m_materials[i]->SetDiffuse(1.0f, 1.0f, 1.0f);
        } else if (!saved.empty()) {
            // Without a saved colour the material keeps the colours it has.
            m_materials[i]->SetDiffuse(saved.back()[0], saved.back()[1], saved.back()[2]);
            saved.pop_back();
        }
    }
}

namespace {

// A triangle wave with a period of 30 that runs between 0.2 and 0.7. At time 0 it gives 0.2, at 15
// it gives 0.7, and at 22.5 it is on the way down: 7.5 / 15 * 0.5 + 0.2 = 0.45. The caller's time
// is moved on by delta.
float PulseValue(float& pulseTime, float delta) {
    pulseTime += delta;
    const float c = std::fmod(pulseTime, 30.0f);
    return (c > 15.0f ? 30.0f - c : c) / 15.0f * 0.5f + 0.2f;
}

} // namespace

// Shares m_pulseTime with PulseGlow, so using both in one frame advances the wave twice.
void CObject3DClientSpecific::PulseOpacity(float delta) {
    const float p = PulseValue(m_pulseTime, delta);
    for (auto& material : m_materials) material->SetOpacity(p);
}

void CObject3DClientSpecific::ResetOpacity() {
    for (auto& material : m_materials) material->SetOpacity(1.0f);
}

void CObject3DClientSpecific::PulseGlow(float delta) {
    const float p = PulseValue(m_pulseTime, delta);
    for (auto& material : m_materials) material->SetExtraColour(p, 0, 0);
}

void CObject3DClientSpecific::ResetGlow() {
    for (auto& material : m_materials) {
        material->SetExtraColour(0, 0, 0);
        material->ClearExtraColour();
    }
}

// The position is kept in the object, so one walk can run at a time and a second call to this
// method restarts it.
CMaterial* CObject3DClientSpecific::FirstMaterial() {
    m_iterator = m_materials.empty() ? -1 : 0;
    return m_iterator == -1 ? nullptr : m_materials[0].Get();
}

CMaterial* CObject3DClientSpecific::NextMaterial() {
    if (m_iterator == -1) return nullptr;
    // Past the last material the position returns to -1, so further calls give null until
    // FirstMaterial starts again.
    if (static_cast<size_t>(++m_iterator) >= m_materials.size()) {
        m_iterator = -1;
        return nullptr;
    }
    return m_materials[static_cast<size_t>(m_iterator)].Get();
}

// A shadow quality below 1 turns off all shadows; above that, the owner's class picks the setting
// that decides.
bool CObject3DClientSpecific::HasShadow() const {
    const CSettings& settings = GetSettings();
    if (settings.shadowQuality < 1 || !m_owner) return false;
    const int classId = m_owner->GetClassId();
    const int32_t allowed = classId == CUnit::kClassId ? settings.unitShadow
                            : classId == 82            ? settings.floraShadow
                                                       : settings.buildingShadow;
    return allowed != 0;
}

// Objects that are not static ask for a refresh on every shadow draw; RenderShadow then finds out
// whether anything changed. A static one asks only while its transforms are not cached or when a
// refresh was requested.
bool CObject3DClientSpecific::NeedsShadowRefresh() const {
    if (!m_owner) return false;
    const uint32_t flags = m_owner->GetFlags();
    return !(flags & ObjectFlag::kStatic) || !(flags & ObjectFlag::kTransformsCached) ||
           (m_partFlags & kFlagShadowRefresh);
}

// With the texture gone, the next DrawShadow that gets past its first tests creates another and
// requests a refresh, so the cleared data is built again.
void CObject3DClientSpecific::ClearShadow() {
    m_shadowVertices.SetSize(0);
    m_shadowCoords.SetSize(0);
    m_shadowIndices.SetSize(0);
    m_shadowTexture.Reset();
    m_shadowExtent = {};
    m_shadowBox = {};
    m_shadowOutline.clear();
    m_shadowTriangles.clear();
}

// Turns a flat light down to the least slope and leaves steeper ones alone. For (1, 0, -0.1) the
// elevation is under 6 degrees, so z becomes -0.36397 and normalising gives about (0.94, 0,
// -0.342), which is 20 degrees.
CVector CObject3DClientSpecific::ClampShadowDirection(CVector direction) {
    const float horizontal = std::sqrt(direction.x * direction.x + direction.y * direction.y);
    if (std::atan2(std::fabs(direction.z), horizontal) < kFlattestElevation) {
        direction.z = -kFlattestSlope * horizontal;
        direction = Normalised(direction);
    }
    return direction;
}

// Blends the lights into one direction by adding their directions, weighted by brightness. A point
// light shines from its position towards the object; other lights use their own direction.
CVector CObject3DClientSpecific::ShadowDirection(CLightManager* lights, const CVector& at) {
    CVector sum{0, 0, 0};
    if (lights) {
        CInstantIterator iterator;
        for (CBaseObject* object = iterator.First(lights); object; object = iterator.Next()) {
            auto* light = static_cast<CLight*>(object);
            if (light->GetFlags() & (CLight::kFlagDisabled | kLightNoShadow)) continue;
            const SLightDescription& description = light->Description();
            if (light->GetCreationKey() == kPointLightKey) {
                const CVector offset = at - description.position;
                const float d2 = offset.Dot(offset);
                if (d2 >= light->GetSquaredRange()) continue;
                // The weight falls with the squared distance: with an attenuation of 0.01 and a
                // distance of 5 it is 0.75 of the brightness.
                float weight = Brightness(description.diffuse) * (1.0f - d2 * light->GetAttenuation());
                if (light->GetFlags() & kLightStrong) weight *= 10.0f;
                // A light exactly at the object has no direction of its own and counts as shining
                // straight down.
                const CVector unit = d2 > 0 ? Normalised(offset) : CVector{0, 0, -1};
                sum = sum + unit * weight;
            } else {
                sum = sum + description.direction * Brightness(description.diffuse);
            }
        }
    }
    // No lights at all, or lights that cancel out, give a shadow straight below; the zero sum
    // could not be normalised.
    if (sum.Dot(sum) <= 0) sum = {0, 0, -1};
    return ClampShadowDirection(Normalised(sum));
}

// Fills triangles into the map with the value 15, the most that four bits hold. The points are in
// texels, and parts outside the map are cut off. Overlapping triangles write the same value, so
// their order does not matter.
void CObject3DClientSpecific::RasteriseShadow(std::span<const std::array<float, 2>> points,
                                              std::span<const std::array<uint32_t, 3>> triangles, bool blur,
                                              CShadowMap& map) {
    constexpr int n = static_cast<int>(kShadowSize);
    for (const auto& triangle : triangles) {
        if (triangle[0] >= points.size() || triangle[1] >= points.size() || triangle[2] >= points.size())
            continue;
        const auto& a = points[triangle[0]];
        const auto& b = points[triangle[1]];
        const auto& c = points[triangle[2]];
        // Twice the signed area; its sign tells the winding. Both windings are filled, since a
        // mesh seen from the light shows front and back faces, and triangles without area are
        // skipped.
        const float area = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
        if (area == 0) continue;
        const int x0 = std::max(0, static_cast<int>(std::floor(std::min({a[0], b[0], c[0]}))));
        const int x1 = std::min(n - 1, static_cast<int>(std::ceil(std::max({a[0], b[0], c[0]}))));
        const int y0 = std::max(0, static_cast<int>(std::floor(std::min({a[1], b[1], c[1]}))));
        const int y1 = std::min(n - 1, static_cast<int>(std::ceil(std::max({a[1], b[1], c[1]}))));
        const float sign = area > 0 ? 1.0f : -1.0f;
        // For a point inside the triangle all three values have the sign of the area, and on an
        // edge one of them is zero.
        const auto edges = [&](float px, float py) {
            return std::array<float, 3>{(b[0] - px) * (c[1] - py) - (b[1] - py) * (c[0] - px),
                                        (c[0] - px) * (a[1] - py) - (c[1] - py) * (a[0] - px),
                                        (a[0] - px) * (b[1] - py) - (a[1] - py) * (b[0] - px)};
        };
        const auto inside = [&](int x, float py) {
            const std::array<float, 3> w = edges(static_cast<float>(x), py);
            // Zero counts as inside, so neighbouring triangles leave no gap along a shared edge.
            return area > 0 ? (w[0] >= 0 && w[1] >= 0 && w[2] >= 0) : (w[0] <= 0 && w[1] <= 0 && w[2] <= 0);
        };
        for (int y = y0; y <= y1; ++y) {
            // Each edge is linear along the row: the span its side allows, widened by a
            // texel and then trimmed by the exact test, so rounding never moves an end.
            const float py = static_cast<float>(y);
            const std::array<float, 3> at0 = edges(0, py), at1 = edges(1, py);
            float lo = static_cast<float>(x0), hi = static_cast<float>(x1);
            bool empty = false;
            for (size_t e = 0; e < 3; ++e) {
                // Multiplying by the sign makes "inside" mean zero or more for both windings. A
                // slope of 2 with an offset of -10 then says x >= 5, which raises lo to 5.
                const float slope = sign * (at1[e] - at0[e]), offset = sign * at0[e];
                if (slope > 0)
                    lo = std::max(lo, -offset / slope);
                else if (slope < 0)
                    hi = std::min(hi, -offset / slope);
                else if (offset < 0)
                    empty = true;
            }
            // The spare texel keeps rows whose span rounding has just closed; the exact test then
            // decides on them.
            if (empty || lo > hi + 1) continue;
            int first = std::max(x0, static_cast<int>(std::ceil(lo)) - 1);
            int last = std::min(x1, static_cast<int>(std::floor(hi)) + 1);
            while (first <= last && !inside(first, py)) ++first;
            while (last >= first && !inside(last, py)) --last;
            if (first <= last)
                std::fill_n(map.begin() + y * n + first, last - first + 1, static_cast<uint8_t>(15));
        }
    }
    if (!blur) return;
    for (int pass = 0; pass < 2; ++pass) BoxBlur(map);
}

// Replaces each texel by the mean of its neighbourhood, rounded down, so thin shapes fade. A lone
// 15 becomes a 3 x 3 patch of 1 in the first pass, and after the second only its centre is still
// 1.
void CObject3DClientSpecific::BoxBlur(CShadowMap& map) {
    // The 3 x 3 mean (over the texels inside the map) as a sum along rows, then along
    // columns: the same integer result as the direct sum, at six adds a texel.
    constexpr int n = static_cast<int>(kShadowSize);
    // The row sums need a buffer of their own: the second loop overwrites the map while later rows
    // still need the old values.
    static std::array<uint16_t, kShadowSize * kShadowSize> rows;
    for (int y = 0; y < n; ++y) {
        const uint8_t* in = &map[static_cast<size_t>(y * n)];
        uint16_t* out = &rows[static_cast<size_t>(y * n)];
        out[0] = static_cast<uint16_t>(in[0] + in[1]);
        for (int x = 1; x < n - 1; ++x) out[x] = static_cast<uint16_t>(in[x - 1] + in[x] + in[x + 1]);
        out[n - 1] = static_cast<uint16_t>(in[n - 2] + in[n - 1]);
    }
    for (int y = 0; y < n; ++y) {
        const int top = std::max(y - 1, 0), bottom = std::min(y + 1, n - 1);
        const int rowCount = bottom - top + 1;
        for (int x = 0; x < n; ++x) {
            int sum = 0;
            for (int r = top; r <= bottom; ++r) sum += rows[static_cast<size_t>(r * n + x)];
            // A corner has 4 texels, an edge 6 and the inside 9, so shadows touching the border
            // are not darkened or thinned by texels that do not exist.
            const int count = rowCount * ((x == 0 || x == n - 1) ? 2 : 3);
            // Sums stay below 136, where multiplying by 2^16 / count rounded up and
            // shifting gives the quotient exactly, without a division per texel.
            const int reciprocal = count == 9 ? 7282 : count == 6 ? 10923 : 16384;
            // A full inside block shows the rounding: 135 * 7282 = 983070, and shifted by 16 bits
            // that is 15 again.
            map[static_cast<size_t>(y * n + x)] = static_cast<uint8_t>((sum * reciprocal) >> 16);
        }
    }
}

// Projects the figures' triangles along the light, stops if the outline is the old one, and
// otherwise draws the map, copies it to the texture and builds the ground mesh with its box.
// DrawShadow must have checked the owner and created m_shadowTexture before calling.
void CObject3DClientSpecific::RenderShadow(CVisualizator& renderer) {
    CObject3D& owner = *m_owner;
    const CVector position = owner.GetPosition();
    const CVector direction = ShadowDirection(Lights(), position);
    // Two axes across the light: u level, v completing the frame.
    CVector u = Normalised(CVector{-direction.y, direction.x, 0});
    // A light straight down has no horizontal part, so u came out as zero and the x axis takes its
    // place; v is then (0, -1, 0).
    if (u.Dot(u) == 0) u = {1, 0, 0};
    const CVector v =
        Normalised(CVector{direction.y * u.z - direction.z * u.y, direction.z * u.x - direction.x * u.z,
                           direction.x * u.y - direction.y * u.x});

    std::vector<std::array<float, 2>>& points = ShadowPoints();
    points.clear();
    static std::vector<std::array<uint32_t, 3>> triangles;
    triangles.clear();
    // The limits start inside out so that the first projected vertex sets them all; if none is
    // projected they stay that way and the extent test below ends the work.
    float uMin = 1e30f, vMin = 1e30f, uMax = -1e30f, vMax = -1e30f;
    const CModelInstance* instance = owner.GetModelInstance();
    // The point each vertex of the figure at hand went to; only vertices its triangles
    // name are projected, so spare lanes of the last block never widen the extent.
    static std::vector<uint32_t> slots;
    constexpr uint32_t kNoSlot = UINT32_MAX;
    for (CFigure* figure : owner.GetFigures()) {
        const CVector& local = figure->m_localPosition;
        if (local.Dot(local) > kFarShadowFigure || (figure->GetFlags() & CFigure::kFlagHidden)) continue;
        const SMeshView mesh = CasterMesh(*figure, instance);
        const std::vector<CVector>& offsets = figure->GetVertexOffsets();
        // Positions are stored in blocks of four, so this counts lanes, including unused ones at
        // the end.
        const size_t vertexCount = mesh.positions.size() * 4;
        // Reset for each figure, because vertex numbers start from zero again in the next mesh.
        slots.assign(vertexCount, kNoSlot);
        const auto project = [&](size_t vertex) {
            uint32_t& slot = slots[vertex];
            if (slot != kNoSlot) return slot;
            // Vertex 6, for example, is lane 2 of block 1.
            const SPositionBlock& block = mesh.positions[vertex / 4];
            CVector p{block.x[vertex % 4], block.y[vertex % 4], block.z[vertex % 4]};
            // The animated offsets the figure draw adds to the stored positions.
            if (vertex < offsets.size()) p = p + offsets[vertex];
            // Figure placement, the display scale, then the object's placement.
            const CVector inObject = local + Rotate(figure->m_localOrientation, p);
            const CVector scaled{inObject.x * m_scale[0], inObject.y * m_scale[1], inObject.z * m_scale[2]};
            const CVector w = position + Rotate(owner.m_worldOrientation, scaled);
            // Measured in world units from the world's origin, so an object that moves across the
            // light gets other points and a new shadow.
            const float pu = u.Dot(w), pv = v.Dot(w);
            uMin = std::min(uMin, pu), uMax = std::max(uMax, pu);
            vMin = std::min(vMin, pv), vMax = std::max(vMax, pv);
            slot = static_cast<uint32_t>(points.size());
            points.push_back({pu, pv});
            return slot;
        };
        // One or two indices left over at the end do not make a triangle and are ignored.
        for (size_t k = 0; k + 3 <= mesh.indices.size(); k += 3) {
            std::array<size_t, 3> corners{};
            bool valid = true;
            for (size_t j = 0; j < 3 && valid; ++j) {
                const uint16_t wedge = mesh.indices[k + j];
                // An index names a wedge and the wedge names a position; both steps are checked
                // before anything is read.
                valid = wedge < mesh.wedges.size() && mesh.wedges[wedge].position < vertexCount;
                if (valid) corners[j] = mesh.wedges[wedge].position;
            }
            // Triangles naming corners the mesh does not have are left out, as in the draw.
            if (!valid) continue;
            // The braces run the three calls from left to right, so an unchanged mesh numbers its
            // points alike each time, which the comparison below needs.
            triangles.push_back({project(corners[0]), project(corners[1]), project(corners[2])});
        }
    }
    // The same outline under the same light casts the same shadow: the map, its texture
    // and the ground mesh stay as they are.
    const bool refresh = (m_partFlags & kFlagShadowRefresh) != 0;
    // Cleared as soon as it is read, so one request forces one rebuild even if the outline is the
    // same.
    m_partFlags &= ~kFlagShadowRefresh;
    if (!refresh && direction == m_shadowDirection && std::ranges::equal(points, m_shadowOutline) &&
        std::ranges::equal(triangles, m_shadowTriangles))
        return;
    m_shadowDirection = direction;
    // Copied before the points are scaled to texels below; the scaled values would not match the
    // next call's projection.
    m_shadowOutline.assign(points.begin(), points.end());
    m_shadowTriangles.assign(triangles.begin(), triangles.end());
    m_shadowBox = {};
    // Emptied before the returns below, so that a shadow which cannot be built leaves nothing for
    // DrawShadow to draw.
    m_shadowVertices.SetSize(0);
    m_shadowCoords.SetSize(0);
    m_shadowIndices.SetSize(0);
    // An outline seen edge on has no width or height, and scaling it to the map would divide by
    // zero.
    if (points.empty() || uMax <= uMin || vMax <= vMin) return;
    m_shadowExtent = {uMin, vMin, uMax, vMax};
    const float last = static_cast<float>(kShadowSize - 1);
    for (auto& point : points) {
        // Spreads the extent over the whole map, uMin to texel 0 and uMax to the last one,
        // whatever the object's size. Both axes are scaled on their own; the ground mesh stretches
        // them back.
        point[0] = static_cast<float>(std::lrint((point[0] - uMin) * last / (uMax - uMin)));
        point[1] = static_cast<float>(std::lrint((point[1] - vMin) * last / (vMax - vMin)));
    }
    static CShadowMap map;
    map.fill(0);
    RasteriseShadow(points, triangles, GetSettings().shadowQuality >= 2, map);

    if (CTexture* scratch = Textures() ? Textures()->GetShadowScratchTexture() : nullptr) {
        platform::SLockedRect locked;
        if (!scratch->LockSurface(locked))
            ReportFatalError("Can't lock render surface for texture \"%s\"\n", GetClassName());
        // The smaller of the two sizes bounds the loops, so neither the map nor the locked surface
        // is overrun.
        for (uint32_t y = 0; y < std::min(locked.height, kShadowSize); ++y) {
            auto* row =
                reinterpret_cast<uint16_t*>(locked.bits.data() + static_cast<size_t>(y) * locked.pitch);
            // The value goes into the top four bits of the 16-bit texel: 15 becomes 0xF000 and the
            // rest stays zero.
            for (uint32_t x = 0; x < std::min(locked.width, kShadowSize); ++x)
                row[x] = static_cast<uint16_t>(map[y * kShadowSize + x] << 12);
        }
        scratch->UnlockSurface();
        // Taken after the scratch surface is unlocked and held until the copy into the object's
        // own texture is done.
        std::lock_guard lock(platform::RenderDeviceLock());
        if (CDXDirectDrawSurface* target = m_shadowTexture->GetSurface())
            if (CDXDirectDrawSurface* source = scratch->GetSurface())
                target->BltFast(0, 0, *source, nullptr, 0);
    }

    // The extent's corners on the plane through the object, carried to the ground.
    const float pu = u.Dot(position), pv = v.Dot(position);
    const float ground = position.z;
    const auto corner = [&](float cu, float cv) {
        // Gives a point with the wanted u and v on the plane across the light.
        CVector q = position + u * (cu - pu) + v * (cv - pv);
        // Slides the corner along the light to the object's height. A corner 2 above it with
        // direction.z = -0.5 moves by -2 / -0.5 = 4 directions and so drops by 2; a corner below
        // moves back up. A light that does not point down is left out, as the division would fail
        // or reverse.
        if (direction.z < -1e-4f) q = q + direction * ((ground - q.z) / direction.z);
        return q;
    };
    const CVector a = corner(uMin, vMax), b = corner(uMax, vMin), c = corner(uMax, vMax),
                  o = corner(uMin, vMin);
    SPositionBlock corners;
    // In this order the corners run around the rectangle; swapping c and b would make it cross
    // itself.
    const CVector lanes[4] = {a, c, b, o};
    for (int lane = 0; lane < 4; ++lane) {
        corners.x[lane] = lanes[lane].x;
        corners.y[lane] = lanes[lane].y;
        corners.z[lane] = lanes[lane].z;
    }
    auto* world = owner.GetManager() ? dynamic_cast<CWorldClient*>(owner.QueryWorld()) : nullptr;
    if (!world) return;
    // Starts 20 units back from the object, towards the light.
    const CVector start = position - direction * 20.0f;
    world->ProjectPolygon(direction, start, corners, m_shadowVertices, m_shadowCoords, m_shadowIndices);
    CShadowProjector::ShareVertices(m_shadowVertices, m_shadowCoords, m_shadowIndices);
    (void)renderer;
    // The box of the ground mesh, relative to the object: the view culls the shadow by it.
    if (m_shadowVertices.GetSize() == 0) return;
    CVector low{1e30f, 1e30f, 1e30f}, high{-1e30f, -1e30f, -1e30f};
    for (const SPositionBlock& block : std::span(m_shadowVertices.GetData(), m_shadowVertices.GetSize()))
        for (int lane = 0; lane < 4; ++lane) {
            // All four lanes count, so each block passed on here contributes four corners to the
            // box.
            low = {std::min(low.x, block.x[lane]), std::min(low.y, block.y[lane]),
                   std::min(low.z, block.z[lane])};
            high = {std::max(high.x, block.x[lane]), std::max(high.y, block.y[lane]),
                    std::max(high.z, block.z[lane])};
        }
    const CVector middle = (low + high) * 0.5f;
    m_shadowBox.flags = CBoundingRecord::kBox | CBoundingRecord::kSphere;
    // The centre is relative to the object and the limits are relative to the centre. With x from
    // 10 to 14 and the object at 11, the middle is 12, the centre 1 and the limits -2 and 2.
    m_shadowBox.centre = middle - position;
    m_shadowBox.boxMinimum = low - middle;
    m_shadowBox.boxMaximum = high - middle;
    m_shadowBox.radius = (high - middle).Length();
}

// Creates the texture on first use, refreshes the shadow if needed and draws the stored ground
// mesh. The result is 1 whether or not a shadow was drawn.
int CObject3DClientSpecific::DrawShadow(CVisualizator* renderer) {
    if (!HasShadow() || !renderer) return 1;
    CObject3D& owner = *m_owner;
    if ((owner.GetFlags() & (ObjectFlag::kReplicated | ObjectFlag::kHidden)) || owner.IsTransparent())
        return 1;
    if (!m_shadowTexture.Get()) {
        CTextureManager* textures = Textures();
        CTexture* texture = textures ? textures->CreateShadowTexture() : nullptr;
        if (!texture) ReportFatalError("Can't create texture for shadow rendering!\n");
        texture->SetName("SR" + std::to_string(owner.GetKey()));
        m_shadowTexture.Assign(texture);
        // A new texture has no picture yet, so RenderShadow must fill it even if the outline
        // matches the stored one.
        m_partFlags |= kFlagShadowRefresh;
    }
    if (NeedsShadowRefresh()) RenderShadow(*renderer);
    if (m_shadowVertices.GetSize() == 0 || m_shadowIndices.GetSize() == 0) return 1;

    // Half-transparent white; a unit's shadow fades in with the unit.
    const bool unit = owner.GetClassId() == CUnit::kClassId;
    // Without fading the alpha is 128; a unit with a fade of 0.5 gets 64.
    const auto alpha =
        static_cast<uint32_t>(unit ? std::lrint(std::clamp(m_fade, 0.0f, 1.0f) * 128.0f) : 128);
    // The shift binds before the or, so an alpha of 128 gives 0x80FFFFFF.
    const uint32_t colour = alpha << 24 | 0xFFFFFF;
    renderer->SetTexture(0, m_shadowTexture.Get());
    CDXDirect3DDevice* device = renderer->GetDevice();
    if (!device) return 1;
    CPolygonMeshRecord record;
    record.positions = {m_shadowVertices.GetData(), m_shadowVertices.GetSize()};
    record.textures = {reinterpret_cast<const STexturePair*>(m_shadowCoords.GetData()),
                       m_shadowCoords.GetSize()};
    record.indices = {m_shadowIndices.GetData(), m_shadowIndices.GetSize()};
    record.diffuse = colour;
    // The border fade travels in the top byte, apart from the alpha in the diffuse colour. The
    // cast comes before the shift, since 255 shifted by 24 does not fit a signed int.
    record.specular = static_cast<uint32_t>(BorderAlpha()) << 24;
    record.zScale = 0.9999f;
    CBoundingRecord box = m_shadowBox;
    // The stored box is relative to the object, so a copy is moved to the world position and
    // m_shadowBox stays as it is. The record points to this local copy, which must outlive the
    // draw call.
    box.centre = box.centre + owner.GetPosition();
    record.box = &box;
    device->DrawPolygonMesh(record);
    return 1;
}
