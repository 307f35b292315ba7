#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ui/InterfaceScreen.h"

class CHeroRecord;
class CI3DFigure;
class CItem;
class CParty;
class CSlotView;
class CTexture;
class CUnit;
class CVisualizator;

// The base of the screens that show items in cells and let the player move them
// between parties (camp, exchange, network character). Its panels report clicks to it
// and ask it whether a cell accepts an item; it draws the items of every panel as small
// turning figures through two caches of figures and pictures, and keeps the slot view
// that frames the cell area.
class CSlotScreen : public CInterfaceScreen {
public:
    static constexpr uint32_t kInitialCacheCapacity = 50;
    static constexpr uint32_t kCacheCapacity = 30;
    static constexpr uint32_t kLowMemoryCacheCapacity = 20;
    // The information panel draws its item with this panel kind.
    static constexpr int32_t kInfoPanelKind = 9;
    // Texture indices of the screen: its own sheet, the rune glyphs, the cell backgrounds.
    static constexpr size_t kSheetTexture = 0, kRuneTexture = 1, kCellTexture = 2;
    static constexpr uint32_t kRefusalColour = 0x82804040;

    // One item to draw, centred at (x, y) of the 800 x 600 space.
    struct SItemDraw {
        CItem* item = nullptr;
        float x = 0, y = 0;
        float depth = 6.0f;
        float size = 50.0f;
        int32_t panelKind = 0;
    };
    // One hero's face to draw.
    struct SFaceDraw {
        std::string heroName;
        float x = 0, y = 0;
        float depth = 6.0f;
        float size = 50.0f;
    };

    explicit CSlotScreen(CInterface3D* owner);
    // Gives back every cached figure and texture.
    ~CSlotScreen() override;

    // What the panels report and ask; the base does nothing and refuses.
    virtual void DropItem(CItem* /*item*/, int32_t /*panelKind*/) {}
    virtual bool CanDrop(CItem* /*item*/, int32_t /*panelKind*/) { return false; }
    // A press on an empty cell that has a help code.
    virtual void OnDragStart(int32_t /*helpCode*/, int32_t /*panelKind*/) {}
    virtual void GetBestCaster(int32_t /*school*/, int32_t& bestSkill, int32_t& bestMana) {
        bestSkill = 0;
        bestMana = 0;
    }
    virtual void RefreshHeroWeapons() {}
    virtual void RefreshHeroStats() {}
    virtual void NextHero() {}
    virtual void PreviousHero() {}
    virtual CUnit* GetHeroModel(int32_t /*heroIndex*/) { return nullptr; }
    virtual CHeroRecord* GetSelectedHero() { return nullptr; }
    virtual void SetHeroPrototype(std::string_view /*prototypeName*/) {}
    virtual float GetEncumbrance() { return 0.0f; }
    virtual int32_t GetPrice(CItem* /*item*/, int32_t /*priceKind*/) { return 0; }

    // Item filters: what the item is by kind, loot category and instruction subtype.
    static bool IsSpellPrototypeItem(const CItem& item);
    static bool IsRuneItem(const CItem& item);
    static bool IsSpellContainerItem(const CItem& item);
    static bool IsInstructionItem(const CItem& item);
    static bool IsMaterialItem(const CItem& item);
    static bool IsConstructibleItem(const CItem& item);
    // Spell containers, spell prototypes and runes: drawn flat, never turning.
    static bool IsFlatItem(const CItem& item);

    // Moves the item (one piece, or the whole stack when stackable and Shift is held)
    // from source to destination and answers it as it lies in the destination. A
    // capacity of 1 or more that the destination fills takes only an item equal to one
    // of its first capacity items; otherwise null and nothing moves.
    CItem* TransferItem(CItem* item, CParty& destination, CParty& source, int32_t capacity, bool stackable,
                        bool markNew);
    // Moves every item whole; the last one added, or null when the source was empty.
    static CItem* TransferAllItems(CParty& destination, CParty& source);

    // Called once by the derived screen's CreateScreen: the slot view, the glyph and cell
    // textures, the cache capacities.
    void CreateSlotView();
    CSlotView* GetSlotView() const { return m_slotView; }

    void DrawItem(CVisualizator* renderer, const SItemDraw& draw);
    void DrawHeroFace(CVisualizator* renderer, const SFaceDraw& draw);
    // The hero's whole model at screen x, visible only inside the depth windows: six
    // around the camp's paper doll with the flag, else one wide window.
    void DrawHeroModel(CVisualizator* renderer, CUnit* unit, float angle, float screenX, bool sixWindows);

    // Cache lookups: a hit refreshes its time; a miss loads, inserts and trims.
    [[nodiscard]] CI3DFigure* FindFigure(const std::string& name);
    [[nodiscard]] CTexture* FindPicture(const std::string& name);
    // A new figure of the name with one reference, a placeholder quad when its file is
    // missing; null without a figure manager.
    CI3DFigure* GetCachedFigure(const std::string& name);
    // A 256 x 256 texture with the picture in its bottom-left corner, white without the
    // picture; null when the texture cannot be made or written.
    [[nodiscard]] CTexture* LoadPictureTexture(const std::string& name);
    void TrimFigureCache();
    void TrimTextureCache();

    CItem* GetHoveredItem() const { return m_hoveredItem; }
    void SetHoveredItem(CItem* item) { m_hoveredItem = item; }
    uint32_t GetFigureCacheCapacity() const { return m_figureCapacity; }
    uint32_t GetTextureCacheCapacity() const { return m_textureCapacity; }
    void SetFigureCacheCapacity(uint32_t capacity) { m_figureCapacity = capacity; }
    void SetTextureCacheCapacity(uint32_t capacity) { m_textureCapacity = capacity; }
    size_t GetFigureCacheSize() const { return m_figureCache.size(); }
    size_t GetTextureCacheSize() const { return m_textureCache.size(); }
    bool IsFigureCached(const std::string& name) const { return m_figureCache.contains(name); }
    bool IsTextureCached(const std::string& name) const { return m_textureCache.contains(name); }

protected:
    // A quad of the screen's small pool, kept between draws; given back by ReturnQuad.
    CI3DFigure* BorrowQuad();
    void ReturnQuad(CI3DFigure* quad);
    // The cell background of an item or face at (x, y).
    void DrawCellBackground(CVisualizator* renderer, float x, float y, float depth);

    CItem* m_hoveredItem = nullptr;
    CSlotView* m_slotView = nullptr;

private:
    template <class T> struct SCacheEntry {
        T* object = nullptr;
        uint32_t lastUse = 0;
        // Orders uses within one millisecond.
        uint64_t useSerial = 0;
    };
    template <class T> static void TrimCache(std::map<std::string, SCacheEntry<T>>& cache, uint32_t capacity);

    std::map<std::string, SCacheEntry<CI3DFigure>> m_figureCache;
    uint32_t m_figureCapacity = kInitialCacheCapacity;
    std::map<std::string, SCacheEntry<CTexture>> m_textureCache;
    uint32_t m_textureCapacity = kInitialCacheCapacity;
    // Quads not lent out at the moment; the screen owns them as its figures and keeps
    // them hidden while they rest, so its own draw passes over them.
    std::vector<CI3DFigure*> m_freeQuads;
    // Held by the screen among its textures; null when they could not be loaded.
    CTexture* m_runeTexture = nullptr;
    CTexture* m_cellTexture = nullptr;
    uint64_t m_useSerial = 0;
};
