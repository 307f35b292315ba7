#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "core/Math.h"
#include "core/RefCounting.h"
#include "platform/GfxDevice.h"
#include "ui/InputListener.h"
#include "ui/InterfaceModel.h"

class CI3DFigure;
class CInterface3D;
class CInterfaceSurface;
class CInterfaceZone;
class CMaterial;
class CTexture;
class CVisualizator;

// The growth rule of the interface's own arrays: a full array grows by its growth
// step, or while that is 0 by an eighth of its count clamped to 4..1024, and always
// to at least count + 1. Removing an entry moves the later ones down; Clear frees the
// storage.
template <class T> class CGrowArray {
public:
    static size_t NextCapacity(size_t count, size_t growth) {
        const size_t step = growth != 0 ? growth : std::clamp<size_t>(count / 8, 4, 1024);
        return std::max(count + step, count + 1);
    }

    size_t Size() const { return m_items.size(); }
    bool Empty() const { return m_items.empty(); }
    size_t Capacity() const { return m_capacity; }
    void SetGrowth(size_t growth) { m_growth = growth; }

    T& operator[](size_t index) { return m_items[index]; }
    const T& operator[](size_t index) const { return m_items[index]; }
    auto begin() { return m_items.begin(); }
    auto end() { return m_items.end(); }
    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }

    T& Append(T item) {
        if (m_items.size() == m_capacity) {
            m_capacity = NextCapacity(m_items.size(), m_growth);
            m_items.reserve(m_capacity);
        }
        m_items.push_back(std::move(item));
        return m_items.back();
    }
    T RemoveAt(size_t index) {
        T item = std::move(m_items[index]);
        m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(index));
        return item;
    }
    void Clear() {
        std::vector<T>().swap(m_items);
        m_capacity = 0;
    }

private:
    std::vector<T> m_items;
    size_t m_capacity = 0;
    size_t m_growth = 0;
};

// The base of every piece of the interface: a rectangle of the 800 x 600 interface
// space that owns what it shows and reacts to: interface figures drawn inside the
// scene, drawing surfaces blitted after it, clickable zones with tooltips and small
// models. It holds counted references to its textures and figures (it is each
// figure's owner) and to its black and white materials, and owns its surfaces, zones
// and models. As an input listener a screen offers it mouse and keyboard events.
class CInterfaceElement : public CPositionedObject, public CInputListener {
public:
    static constexpr int kClassId = 69;
    static constexpr int32_t kMaterialKind = 22;
    static constexpr uint32_t kBlankTextureFlag = 0x40000;

    explicit CInterfaceElement(CInterface3D* owner);
    ~CInterfaceElement() override;

    int Create() override { return 1; }
    void Destroy() override {}
    const char* GetClassName() const override { return "Sorry, no other way."; }
    int GetClassId() const override { return kClassId; }

    // Sets the rectangle and builds quads, zones and surfaces (panels); nothing here.
    virtual void Layout() {}
    // Shown: the surfaces whose visible flag is set become resident; hidden: every
    // surface gives its memory back and keeps its pixels.
    virtual void ApplyVisibility(bool shown);
    // Inside the scene: every figure, then every model. True.
    virtual bool Draw(CVisualizator* renderer);
    // Inside the scene: the tooltips of the zones draw themselves (they are stepped by
    // UpdateHover only, once a frame).
    virtual void DrawTooltips(CVisualizator* renderer);
    // After the scene: blits every surface whose visible flag is set.
    virtual void DrawSurfaces();
    // After the scene: each zone with a tooltip takes one hover step with the pointer,
    // then its tooltip blits its box.
    virtual void UpdateHover();
    // Per frame; nothing here.
    virtual void Update() {}

    // Textures, held with a reference each. Null is refused (answered null).
    CTexture* AddTextureObject(CTexture* texture);
    // The client world's texture of that kind and name, loaded (from the folder when one
    // is given); null when it cannot be loaded.
    CTexture* AddTexture(std::string_view name, int32_t kind, std::string_view folder = {});
    // A blank texture (kinds 30, 32 and 33), flagged 0x40000.
    CTexture* AddNewTexture(uint32_t width, uint32_t height, int32_t kind);
    void RemoveTexture(CTexture* texture);
    void RemoveTextureAt(size_t index);
    void RemoveAllTextures();

    // True when the figure was in the element already (nothing changes); false when it
    // was added with a reference and the element became its owner.
    bool AddFigureObject(CI3DFigure* figure);
    // A new interface figure from "<name>.fig" (kept once), with the black material and
    // the element's first texture; null when the file is missing.
    CI3DFigure* AddFigure(std::string_view name);
    // A new empty interface figure for a shape builder (quads, frames), with the black
    // material and the element's first texture; null without a figure manager.
    CI3DFigure* AddShapeFigure();
    // A new figure from "<name>.fig" in the old one's place, taking its placement,
    // scale, texture and texture offset; null when the old figure is not held or no
    // figure can be made.
    CI3DFigure* ReplaceFigure(CI3DFigure* old, std::string_view name);
    bool RemoveFigure(CI3DFigure* figure);
    void RemoveFigureAt(size_t index);
    void RemoveAllFigures();

    // A new empty zone owned by the element.
    CInterfaceZone* AddZone();
    void RemoveZoneAt(size_t index);
    void RemoveAllZones();

    // The element takes the surface; null is refused.
    CInterfaceSurface* AddSurface(std::unique_ptr<CInterfaceSurface> surface);
    void RemoveSurfaceAt(size_t index);
    void RemoveAllSurfaces();

    CInterfaceModel* AddModel(std::unique_ptr<CInterfaceModel> model = nullptr);
    void RemoveAllModels();

    // Hit tests with a point in screen pixels, scaled to interface units: the index of
    // the first zone that accepts it (-1 for none), and whether rect holds it.
    int32_t ZoneAt(int32_t x, int32_t y) const;
    bool ContainsPoint(int32_t x, int32_t y) const;

    // Stores the flag; with apply also applies it to the surfaces.
    void SetVisible(bool visible, bool apply);
    bool IsVisible() const { return m_visible != 0; }

    // Puts copyWidth x copyHeight pixels of the picture "<name>.mmp" (width x height
    // pixels, packed) at (x, y) of the texture's 16-bit surface as A1R5G5B5. Without the
    // picture the area is filled with 0xFFFF; answers whether the picture was found.
    [[nodiscard]] bool LoadPicture(CTexture* texture, std::string_view name, int32_t width, int32_t height,
                                   int32_t copyWidth, int32_t copyHeight, int32_t x, int32_t y);

    const platform::SRect& GetRect() const { return m_rect; }
    void SetRect(const platform::SRect& rect) { m_rect = rect; }
    CMaterial* GetBlackMaterial() const;

    size_t GetTextureCount() const { return m_textures.Size(); }
    CTexture* GetTexture(size_t index) const;
    size_t GetFigureCount() const { return m_figures.Size(); }
    CI3DFigure* GetFigure(size_t index) const;
    // The figure at index, or null outside the list.
    CI3DFigure* FigureAt(int32_t index) const {
        return index >= 0 && static_cast<size_t>(index) < GetFigureCount()
                   ? GetFigure(static_cast<size_t>(index))
                   : nullptr;
    }
    size_t GetSurfaceCount() const { return m_surfaces.Size(); }
    CInterfaceSurface* GetSurface(size_t index) const { return m_surfaces[index].get(); }
    size_t GetZoneCount() const { return m_zones.Size(); }
    CInterfaceZone* GetZone(size_t index) const { return m_zones[index].get(); }
    size_t GetModelCount() const { return m_models.Size(); }
    size_t GetZoneCapacity() const { return m_zones.Capacity(); }

protected:
    // The pointer of the manager in interface units.
    void GetPointer(int32_t& x, int32_t& y) const;

    platform::SRect m_rect;
    int32_t m_visible = 1;

private:
    [[nodiscard]] int32_t FindFigure(const CI3DFigure* figure) const;
    // Counted, with the element as owner.
    void HoldFigure(CI3DFigure* figure);

    CTypedRef<CMaterial> m_blackMaterial;
    CTypedRef<CMaterial> m_whiteMaterial;
    CTypedRef<CMaterial> m_extraMaterial;
    CGrowArray<CTypedRef<CTexture>> m_textures;
    CGrowArray<CTypedRef<CI3DFigure>> m_figures;
    CGrowArray<std::unique_ptr<CInterfaceSurface>> m_surfaces;
    CGrowArray<std::unique_ptr<CInterfaceZone>> m_zones;
    CGrowArray<std::unique_ptr<CInterfaceModel>> m_models;
};

// The duration of the last frame in seconds, as the renderer measured it between the
// starts of its last two scenes; interface animations advance by it.
float GetFrameSeconds();
