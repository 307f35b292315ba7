#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CGameFlow;
class CHeroRecord;
class CInterface3D;
class CItem;
class CParty;
class CSlotScreen;
class CUnit;
class CVisualizator;

// The hero side of the camp: the party's human heroes as unit models of the client
// world, the one hero selected at a time, the selected model turning on its two
// buttons, and the moves of weapons, armour, quick items and spells between the party
// and the selected hero. The camp screen owns one and forwards its slot-screen calls
// (NextHero, PreviousHero, GetHeroModel, GetSelectedHero, RefreshHeroWeapons,
// RefreshHeroStats) and its drops of modes 0 and 1 to it; it tells the screen about a
// new selection and about changed statistics through two hooks.
class CCampHeroes {
public:
    // Client-world keys of the models are the records' keys shifted by this.
    static constexpr int32_t kModelKeyOffset = 100000000;
    // Unit prototype kind of a human hero.
    static constexpr int32_t kHumanKind = 50;
    // The idle animation the models start with.
    static constexpr uint32_t kIdleAnimation = 33;
    enum : int32_t { kNotTurning = 0, kTurnLeft = 1, kTurnRight = 2 };
    // Radians per second while a rotate button is held.
    static constexpr float kTurnSpeed = 2.0f;
    // The child that gives the first weapon back to the party when it closes.
    static constexpr int32_t kReturnWeaponChild = 65537;
    // Camp modes whose drops are the heroes' (equipment, spell book).
    static constexpr int32_t kEquipmentMode = 0, kSpellBookMode = 1;
    // Drop targets of those modes: off the hero, on the hero.
    static constexpr int32_t kOffHero = 0, kOnHero = 1;
    // Limits of the hero's lists.
    static constexpr size_t kMaxWeapons = 4, kMaxQuickItems = 4, kMaxSpells = 8;
    // Screen x of the turning model.
    static constexpr float kModelScreenX = 400.0f;

    // Selection: the new index and the hero's display name (the statistics and skills
    // panels follow it). Statistics: the statistics panel redraws.
    using SelectionHook = std::function<void(int32_t index, const std::string& name)>;
    using StatsHook = std::function<void()>;

    // The owner plays the sounds and holds the mouse capture, which goes to the screen.
    CCampHeroes(CInterface3D* owner, CSlotScreen* screen);
    // Removes the models still standing.
    ~CCampHeroes();
    CCampHeroes(const CCampHeroes&) = delete;
    CCampHeroes& operator=(const CCampHeroes&) = delete;

    void SetParty(CParty* party) { m_party = party; }
    CParty* GetParty() const { return m_party; }
    void SetSelectionHook(SelectionHook hook) { m_onSelect = std::move(hook); }
    void SetStatsHook(StatsHook hook) { m_onStats = std::move(hook); }

    // Whether any hero of the party has the human kind (the camp builds nothing
    // without one).
    static bool HasHumanHero(const CParty& party);
    static bool IsHumanHero(const CHeroRecord& hero);

    // The models of the human heroes in the client world, then the first selection.
    // False without a party or without a human hero (then nothing is made).
    [[nodiscard]] bool CreateModels(CGameFlow& flow);
    // The models leave the client world; the array is freed.
    void RemoveModels();
    bool HasModels() const { return m_modelsCreated; }

    // Steps forwards or backwards, wrapping, to the next human hero; nothing changes
    // when none is found.
    void NextHero();
    void PreviousHero();
    // The selection, its display name to the hook, then the weapons refreshed.
    void SelectHero(int32_t index);
    int32_t GetSelectedIndex() const { return m_selected; }
    CHeroRecord* GetSelectedHero() const;
    CUnit* GetHeroModel(int32_t heroIndex) const;
    size_t GetModelCount() const { return m_models.size(); }
    // The unit's name, else the text of "pers <hero name>", else the hero name.
    std::string GetDisplayName(int32_t heroIndex) const;

    // Puts the party's item on the selected hero; false when it stays in the party
    // (not wearable, or the list is full).
    bool EquipItem(CItem* item);
    // Gives the selected hero's item back to the party; false when the hero does not
    // hold it.
    bool UnequipItem(CItem* item);
    void RefreshHeroWeapons();
    void RefreshHeroStats();
    // The closing of the child that returns the first weapon; false for any other.
    bool OnChildClosed(int32_t childId);

    // The acceptance rules of modes 0 and 1 (drop targets 0 and 1 are the hero's).
    bool CanDrop(const CItem* item, int32_t target, int32_t mode) const;
    // Drops of modes 0 and 1: target 0 takes off, 1 puts on; others are not the heroes'.
    bool DropItem(CItem* item, int32_t target);

    // A press on a rotate button (kTurnLeft increases the angle, kTurnRight decreases
    // it): sound and mouse capture.
    void StartTurning(int32_t direction);
    // The release of the button: the capture goes when the screen holds it.
    void StopTurning();
    // One frame of the turn, the angle kept within 0..2π.
    void Advance(float seconds);
    float GetAngle() const { return m_angle; }
    void SetAngle(float angle) { m_angle = angle; }
    int32_t GetTurnDirection() const { return m_turn; }
    // The selected model at its angle, through the screen's model drawing.
    void DrawModel(CVisualizator* renderer);

private:
    // Moves the keys of the heroes that can have a model into the models' key range and
    // answers those heroes; UnshiftKeys gives them their own keys back. A key too large
    // to be shifted is left alone: that hero gets no model.
    static bool HasModelKey(const CHeroRecord& hero);
    std::vector<CHeroRecord*> ShiftKeys() const;
    static void UnshiftKeys(const std::vector<CHeroRecord*>& heroes);
    void StepSelection(int32_t direction);
    // The selected model's weapon slots become the hero's weapons, its current one chosen.
    void RefreshModelWeapons();
    void PlaySound(const char* name) const;
    void RebuildArmour(CHeroRecord& hero, CUnit* model) const;
    void NotifyStats() const;

    CInterface3D* m_owner = nullptr;
    CSlotScreen* m_screen = nullptr;
    CParty* m_party = nullptr;
    CGameFlow* m_flow = nullptr;
    // One slot per hero, null for the non-human ones.
    std::vector<CUnit*> m_models;
    bool m_modelsCreated = false;
    int32_t m_selected = -1;
    float m_angle = 0;
    int32_t m_turn = kNotTurning;
    SelectionHook m_onSelect;
    StatsHook m_onStats;
};
