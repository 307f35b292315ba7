/*
 * Keeps the human heroes of a party as unit models in the client world and moves items between the
 * party and the one selected hero. CreateModels shifts the record keys into a range of their own,
 * has the figures made under them, restores the keys and selects the first human hero. Selection,
 * equipping and unequipping change the hero's record first and then bring the model into line with
 * it, and the stats hook tells the screen. Party index, model index and selected index are the
 * same number, so the models must be made again when the party's composition changes. The turning
 * part is separate: a button press sets a direction, and Advance turns it into an angle that
 * DrawModel uses.
 */
#include "ui/CampHeroes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "core/IsaacRandom.h"
#include "core/RefCounting.h"
#include "figures/Animation.h"
#include "game/GameFlow.h"
#include "game/HeroRecord.h"
#include "game/Party.h"
#include "items/Item.h"
#include "items/Spell.h"
#include "items/SpellDatabase.h"
#include "objects/Unit.h"
#include "platform/Clock.h"
#include "ui/Interface3D.h"
#include "ui/SlotScreen.h"
#include "ui/TextManager.h"
#include "units/UnitDatabase.h"

namespace {

constexpr const char* kHeroesPutOnSound = "buttons\\camp\\put_on.wav";
constexpr const char* kHeroesPutOffSound = "buttons\\camp\\put_off.wav";
constexpr const char* kHeroesTurnSound = "buttons\\camp\\move.wav";
constexpr float kHeroesTwoPi = 2.0f * std::numbers::pi_v<float>;
// Animation frames per millisecond of the clock.
constexpr float kHeroesFramesPerMs = 15.0f / 1024.0f;

// The clock converted to animation frames: 2048 ms gives 30.0. CreateModels uses the same value
// for the start of the idle action and for the animation player, so both run on one time base.
float HeroesAnimationTime() {
    return static_cast<float>(platform::TimeGetTime()) * kHeroesFramesPerMs;
}

// Where the item sits among the hero's lists, or kListCount.
size_t HeroesListOf(CHeroRecord& hero, const CItem* item) {
    // Items are matched by pointer, so an equal item held elsewhere does not count. The result is
    // the list index that UnequipItem switches on.
    for (size_t list = 0; list < CHeroRecord::kListCount; ++list)
        for (const auto& held : hero.lists[list])
            if (held.Get() == item) return list;
    return CHeroRecord::kListCount;
}

} // namespace

CCampHeroes::CCampHeroes(CInterface3D* owner, CSlotScreen* screen) : m_owner(owner), m_screen(screen) {}

CCampHeroes::~CCampHeroes() {
    // RemoveModels reads the party and the flow, so both must outlive this object while models
    // stand.
    if (m_modelsCreated) RemoveModels();
}

bool CCampHeroes::IsHumanHero(const CHeroRecord& hero) {
    return GetUnitDatabase().GetPrototypeUnitKind(hero.prototypeName) == kHumanKind;
}

bool CCampHeroes::HasHumanHero(const CParty& party) {
    for (size_t i = 0; i < party.GetHeroCount(); ++i)
        if (IsHumanHero(party.GetHero(i))) return true;
    return false;
}

bool CCampHeroes::HasModelKey(const CHeroRecord& hero) {
    // Keys come from saved parties: one near the top of the range would overflow.
    return hero.key <= std::numeric_limits<int32_t>::max() - kModelKeyOffset;
}

// The shift is written into the party's own records, so each call must be followed by UnshiftKeys
// with the returned list; a second call in between would shift the keys twice. Non-human heroes
// are shifted too, and callers filter them where it matters.
std::vector<CHeroRecord*> CCampHeroes::ShiftKeys() const {
    std::vector<CHeroRecord*> shifted;
    if (!m_party) return shifted;
    for (size_t i = 0; i < m_party->GetHeroCount(); ++i) {
        CHeroRecord& hero = m_party->GetHero(i);
        if (!HasModelKey(hero)) continue;
        // A record with key 7 stands as 100000007 until it is unshifted.
        hero.key += kModelKeyOffset;
        shifted.push_back(&hero);
    }
    return shifted;
}

void CCampHeroes::UnshiftKeys(const std::vector<CHeroRecord*>& heroes) {
    for (CHeroRecord* hero : heroes) hero->key -= kModelKeyOffset;
}

bool CCampHeroes::CreateModels(CGameFlow& flow) {
    // Tested before the old models are removed, so a refused call leaves an earlier set standing.
    if (!m_party || !HasHumanHero(*m_party)) return false;
    if (m_modelsCreated) RemoveModels();
    m_flow = &flow;
    const size_t count = m_party->GetHeroCount();
    for (size_t i = 0; i < count; ++i)
        if (const CHeroRecord& hero = m_party->GetHero(i); IsHumanHero(hero) && !HasModelKey(hero))
            WarningPrint(
                "The hero \"%s\" has the key %d, too large for a camp model; it is shown without one.\n",
                hero.heroName.c_str(), hero.key);
    // The keys stay shifted through figure creation and the loop below, because GetClientUnit
    // looks each model up by the shifted key.
    const std::vector<CHeroRecord*> shifted = ShiftKeys();
    std::vector<CHeroRecord*> humans;
    for (CHeroRecord* hero : shifted)
        if (IsHumanHero(*hero)) humans.push_back(hero);
    // A hero whose unit is not made is told by the world and skipped below.
    (void)flow.CreateHeroFigures(humans, 1);
    // One slot for every hero, human or not, keeps a party index usable as a model index.
    m_models.assign(count, nullptr);
    for (size_t i = 0; i < count; ++i) {
        CHeroRecord& hero = m_party->GetHero(i);
        // Skips non-human heroes and those whose key could not be shifted; their slot stays null.
        if (std::find(humans.begin(), humans.end(), &hero) == humans.end()) continue;
        CUnit* unit = flow.GetClientUnit(hero.key);
        m_models[i] = unit;
        if (!unit) continue;
        const float now = HeroesAnimationTime();
        if (const SAnimationEntry* idle = unit->FindNumberedAnimation(kIdleAnimation)) {
            // Each hero idles at its own phase.
            const auto phase = static_cast<int32_t>(CIsaacRandom::Global().Next() % 51);
            unit->SetAction(CUnit::kNoAction, static_cast<uint8_t>(idle->index & 0xFF),
                            static_cast<int32_t>(now) - phase, 0);
        }
        if (CAnimationSystem2* player = unit->GetAnimationSystem()) player->SetTime(now);
        // The model came wearing the hero's armour and holding its weapons.
        unit->ApplyStats(hero.stats);
        unit->RefreshModel();
        // The skin is composed for a hero wearing nothing as well: without armour put on
        // above, nothing else asks for it and the model stays untextured.
        if (CUnitSpecific* part = unit->GetUnitPart()) part->OnEquipmentChanged();
        RebuildArmour(hero, unit);
    }
    // The records get their own keys back before NextHero, whose selection hook runs outside code.
    UnshiftKeys(shifted);
    m_modelsCreated = true;
    // StepSelection does not reselect the current index. Clearing it first makes sure the hook and
    // the weapon refresh run even when the same hero is chosen again.
    m_selected = -1;
    NextHero();
    return true;
}

void CCampHeroes::RemoveModels() {
    if (m_party && m_modelsCreated) {
        // The keys are worked out again from the party as it is now, so this must run before
        // another party is set or its heroes change. The shift has to match the one in
        // CreateModels for the models to be found.
        const std::vector<CHeroRecord*> shifted = ShiftKeys();
        const std::vector<const CHeroRecord*> heroes(shifted.begin(), shifted.end());
        (m_flow ? *m_flow : GetGameFlow()).RemoveClientObjects(heroes);
        UnshiftKeys(shifted);
    }
    // The vector only borrows the units, so clearing it releases nothing.
    m_models.clear();
    m_models.shrink_to_fit();
    m_modelsCreated = false;
}

// The range is checked on each call because the party may have shrunk since the selection was
// made. Null means no selection, and callers test for it.
CHeroRecord* CCampHeroes::GetSelectedHero() const {
    if (!m_party || m_selected < 0 || static_cast<size_t>(m_selected) >= m_party->GetHeroCount())
        return nullptr;
    return &m_party->GetHero(static_cast<size_t>(m_selected));
}

// Null covers an index out of range, models not yet created, a non-human hero and a unit that
// could not be made.
CUnit* CCampHeroes::GetHeroModel(int32_t heroIndex) const {
    if (heroIndex < 0 || static_cast<size_t>(heroIndex) >= m_models.size()) return nullptr;
    return m_models[static_cast<size_t>(heroIndex)];
}

std::string CCampHeroes::GetDisplayName(int32_t heroIndex) const {
    if (!m_party || heroIndex < 0 || static_cast<size_t>(heroIndex) >= m_party->GetHeroCount()) return {};
    const CHeroRecord& hero = m_party->GetHero(static_cast<size_t>(heroIndex));
    if (const CUnit* unit = GetHeroModel(heroIndex); unit && unit->GetName()[0] != '\0')
        return unit->GetName();
    std::string text;
    CTextManager* texts = (m_flow ? *m_flow : GetGameFlow()).GetTextManager();
    if (texts && texts->OpenEntry("pers " + hero.heroName)) {
        // The entry is closed before the text is tested, so an empty line falls through to the
        // hero name without leaving it open.
        texts->ReadLine(text, false);
        texts->CloseEntry();
        if (!text.empty()) return text;
    }
    return hero.heroName;
}

void CCampHeroes::StepSelection(int32_t direction) {
    if (!m_party) return;
    const auto count = static_cast<int32_t>(m_party->GetHeroCount());
    if (count == 0) return;
    int32_t index = m_selected;
    // With nothing selected, a forward step starts at -1 and lands on 0, while a backward step
    // starts at 0 and lands on the last hero.
    if (index < 0) index = direction > 0 ? -1 : 0;
    // A party without a human hero keeps its selection: the camp refuses such a party
    // before it gets here.
    for (int32_t step = 0; step < count; ++step) {
        // The added count keeps the remainder from going negative: with 3 heroes, one step back
        // from 0 gives -1, then 2. After count steps the search has come round to its start, so a
        // lone human hero finds himself and nothing is reselected.
        index = ((index + direction) % count + count) % count;
        if (IsHumanHero(m_party->GetHero(static_cast<size_t>(index)))) {
            if (index != m_selected) SelectHero(index);
            return;
        }
    }
}

void CCampHeroes::NextHero() {
    StepSelection(1);
}

void CCampHeroes::PreviousHero() {
    StepSelection(-1);
}

void CCampHeroes::SelectHero(int32_t index) {
    if (!m_party || index < 0 || static_cast<size_t>(index) >= m_party->GetHeroCount()) return;
    // Set before the hook and the refresh, since both work on the selected hero. The human kind is
    // not checked here; StepSelection does that, and a hero without a model simply skips the model
    // updates.
    m_selected = index;
    if (m_onSelect) m_onSelect(index, GetDisplayName(index));
    RefreshHeroWeapons();
}

void CCampHeroes::PlaySound(const char* name) const {
    if (m_owner) m_owner->PlaySound(name, false);
}

void CCampHeroes::RebuildArmour(CHeroRecord& hero, CUnit* /*model*/) const {
    // The total is cleared and summed again from the worn pieces, so repeated calls do not add the
    // same piece twice.
    hero.stats.ClearArmorProtection();
    for (const auto& held : hero.Armor())
        if (const CItem* piece = held.Get()) hero.stats.AddArmorProtection(*piece);
}

void CCampHeroes::NotifyStats() const {
    if (m_onStats) m_onStats();
}

// Each refusal for a full list or an unknown kind comes before anything is changed. The party
// gives up its item at the very end, once the hero's record has accepted it.
bool CCampHeroes::EquipItem(CItem* item) {
    CHeroRecord* hero = GetSelectedHero();
    if (!hero || !item || !m_party) return false;
    CItem* added = nullptr;
    switch (item->GetKind()) {
    case CItem::kWeapon:
        if (hero->Weapons().size() >= kMaxWeapons) return false;
        added = hero->AddWeapon(item);
        // The first weapon goes straight into the hand; later ones leave the current choice alone.
        if (added && hero->Weapons().size() == 1) hero->currentWeapon = 0;
        // The model holds the hero's weapons in its slots: keep them alike.
        RefreshModelWeapons();
        break;
    case CItem::kArmor: {
        const int32_t type = CItemArmor::GetArmorType(item->GetId());
        // One piece per armour type is worn, so a piece of the same type goes back to the party
        // first. The walk runs backwards because UnequipItem removes from this very list: with 3
        // pieces it visits 2, 1, 0 and no index shifts under it.
        for (size_t i = hero->Armor().size(); i-- > 0;) {
            CItem* worn = hero->Armor()[i].Get();
            if (worn && CItemArmor::GetArmorType(worn->GetId()) == type) UnequipItem(worn);
        }
        added = hero->AddArmor(item);
        if (added) {
            added->count = 1;
            if (CUnit* model = GetHeroModel(m_selected)) {
                // The model hands back the piece it displaced, and that reference is released
                // here.
                if (CItem* replaced = model->EquipItem(added)) replaced->Release();
                model->RefreshModel();
            }
        }
        RebuildArmour(*hero, GetHeroModel(m_selected));
        break;
    }
    case CItem::kQuick:
        if (hero->QuickItems().size() >= kMaxQuickItems) return false;
        added = hero->AddQuickItem(item);
        break;
    case CItem::kSpell:
        if (hero->Spells().size() >= kMaxSpells) return false;
        added = hero->AddSpell(item);
        break;
    default:
        return false;
    }
    if (!added) return false;
    // One piece of a stack goes on the hero.
    added->count = 1;
    PlaySound(kHeroesPutOnSound);
    m_party->RemoveItem(item, false);
    NotifyStats();
    return true;
}

bool CCampHeroes::UnequipItem(CItem* item) {
    CHeroRecord* hero = GetSelectedHero();
    if (!hero || !item || !m_party) return false;
    // An item the hero does not hold is refused before the sound and before the party receives
    // anything.
    const size_t list = HeroesListOf(*hero, item);
    if (list == CHeroRecord::kListCount) return false;
    PlaySound(kHeroesPutOffSound);
    // The party gets the item while the hero's list still holds it. Each branch below reads the
    // item up to its Remove call and not after.
    m_party->AddItem(item, true, true);
    CUnit* model = GetHeroModel(m_selected);
    switch (list) {
    case CHeroRecord::kWeapons: {
        // The position has to be found before the removal, since it decides how the current index
        // moves.
        int32_t removed = -1;
        for (size_t i = 0; i < hero->Weapons().size(); ++i)
            if (hero->Weapons()[i].Get() == item) removed = static_cast<int32_t>(i);
        hero->RemoveWeapon(item);
        // The current weapon keeps pointing at the same weapon, or at the last one.
        if (hero->currentWeapon > removed) --hero->currentWeapon;
        // With 3 weapons and the last one current, removing index 0 moves the current index from 2
        // to 1; removing index 2 also ends at 1. Removing the only weapon leaves last at -1, which
        // means an empty hand.
        const auto last = static_cast<int32_t>(hero->Weapons().size()) - 1;
        if (hero->currentWeapon > last) hero->currentWeapon = last;
        RefreshModelWeapons();
        break;
    }
    case CHeroRecord::kArmor: {
        const int32_t type = CItemArmor::GetArmorType(item->GetId());
        // The armour type serves as the model's slot number, so a negative type has no slot to
        // clear.
        if (model && type >= 0) {
            if (CItem* off = model->UnequipItem(static_cast<uint32_t>(type))) off->Release();
            model->SetCurrentWeaponSlot(hero->currentWeapon);
            model->RefreshModel();
        }
        hero->RemoveArmor(item);
        // Runs after the removal so that the piece taken off no longer counts.
        RebuildArmour(*hero, model);
        break;
    }
    case CHeroRecord::kQuickItems:
        hero->RemoveQuickItem(item);
        break;
    default:
        hero->RemoveSpell(item);
        break;
    }
    NotifyStats();
    return true;
}

void CCampHeroes::RefreshHeroWeapons() {
    RefreshModelWeapons();
    RefreshHeroStats();
}

void CCampHeroes::RefreshModelWeapons() {
    CHeroRecord* hero = GetSelectedHero();
    CUnit* model = GetHeroModel(m_selected);
    if (hero && model) {
        // The selection is dropped before the slots are emptied, so it never points at a removed
        // weapon.
        model->SetCurrentWeaponSlot(-1);
        model->SetSelectedWeapon(-1);
        for (uint32_t slot = 0; slot < CUnit::kWeaponSlots; ++slot) model->RemoveWeapon(slot);
        // currentWeapon is an index into the hero's list and is also used as the model's slot
        // below, so the emptied slots are refilled in list order.
        for (const auto& held : hero->Weapons())
            if (CItem* weapon = held.Get()) model->AddWeapon(weapon);
        model->SendEquipmentToPart();
        // The hand shows the hero's current weapon, or none.
        if (CUnitSpecific* part = model->GetUnitPart()) part->SelectWeapon(hero->currentWeapon);
        model->SetCurrentWeaponSlot(hero->currentWeapon);
        model->SetSelectedWeapon(hero->currentWeapon);
        model->RefreshModel();
    }
}

void CCampHeroes::RefreshHeroStats() {
    CHeroRecord* hero = GetSelectedHero();
    if (CUnit* model = GetHeroModel(m_selected); hero && model) {
        model->ApplyStats(hero->stats);
        model->RefreshModel();
    }
    // Sent even without a model, because the record's statistics may have changed all the same.
    NotifyStats();
}

bool CCampHeroes::OnChildClosed(int32_t childId) {
    if (childId != kReturnWeaponChild) return false;
    CHeroRecord* hero = GetSelectedHero();
    // True means the closing was meant for this class, even when there is no weapon to give back.
    if (!hero || hero->Weapons().empty() || !m_party) return true;
    CItem* first = hero->Weapons().front().Get();
    if (first) m_party->AddItem(first, true, true);
    hero->RemoveWeapon(first);
    // The hand is left empty even if other weapons remain; the refresh then passes -1 to the
    // model.
    hero->currentWeapon = -1;
    RefreshHeroWeapons();
    return true;
}

bool CCampHeroes::CanDrop(const CItem* item, int32_t target, int32_t mode) const {
    if (!item) return false;
    const int32_t kind = item->GetKind();
    // Worn-out gear cannot be put on in either mode. Durability is rounded, so 0.4 counts as 0 and
    // is refused while 0.6 counts as 1 and passes.
    if (target == kOnHero && (kind == CItem::kWeapon || kind == CItem::kArmor) &&
        std::lrint(item->durability) < 1)
        return false;
    if (mode == kEquipmentMode)
        return kind == CItem::kWeapon || kind == CItem::kArmor || kind == CItem::kQuick;
    if (mode != kSpellBookMode) return false;
    // Taking off needs no further check in the spell book, whatever the item's kind.
    if (target != kOnHero) return true;
    if (kind != CItem::kSpell) return false;
    const CHeroRecord* hero = GetSelectedHero();
    const CSpell* spell = item->GetSpell();
    const CSpellPrototype* prototype = spell ? spell->GetPrototype() : nullptr;
    if (!hero || !prototype) return false;
    // Skill is rounded to the nearest whole number: 29.6 satisfies a requirement of 30.
    const long skill = std::lrint(hero->stats.GetSchoolSkill(prototype->skillSchool));
    if (skill < spell->requiredSkill) return false;
    const float factor = hero->stats.GetIntelligenceFactor();
    // Maximum mana is divided by the intelligence factor and cut to a whole number, as is the
    // spell's cost. A maximum of 45 with factor 2 gives 22, which is enough for a cost of 22.9 but
    // not for 23. A zero factor counts as no mana instead of dividing by zero.
    const float mana = factor != 0 ? std::trunc(hero->stats.ComputeMaxManaPoints() / factor) : 0.0f;
    return mana >= std::trunc(spell->mana);
}

// The rules of CanDrop are not applied here, so the caller has to ask it first.
bool CCampHeroes::DropItem(CItem* item, int32_t target) {
    if (target == kOffHero) return UnequipItem(item);
    if (target == kOnHero) return EquipItem(item);
    return false;
}

void CCampHeroes::StartTurning(int32_t direction) {
    if (direction != kTurnLeft && direction != kTurnRight) return;
    PlaySound(kHeroesTurnSound);
    m_turn = direction;
    // Capture keeps mouse input going to the screen, so the button's release arrives even when the
    // pointer has left it.
    if (m_owner && m_screen) m_owner->SetCaptureListener(m_screen);
}

void CCampHeroes::StopTurning() {
    // Capture is given up only if the screen still holds it, so another listener's capture is not
    // taken away. The turn ends in either case.
    if (m_owner && m_screen && m_owner->GetCaptureListener() == m_screen)
        m_owner->SetCaptureListener(nullptr);
    m_turn = kNotTurning;
}

void CCampHeroes::Advance(float seconds) {
    if (m_turn == kTurnLeft) m_angle += kTurnSpeed * seconds;
    if (m_turn == kTurnRight) m_angle -= kTurnSpeed * seconds;
    // Turning left from 6.2 for 0.1 s gives 6.4, which wraps to about 0.117; turning right from
    // 0.1 for 0.1 s gives -0.1, which becomes about 6.183. This also runs while nothing turns, so
    // an angle given to SetAngle is brought into range on the next frame.
    m_angle = std::fmod(m_angle, kHeroesTwoPi);
    if (m_angle < 0) m_angle += kHeroesTwoPi;
    // A tiny negative angle plus a full turn can round to the full turn itself, which has to count
    // as 0.
    if (m_angle >= kHeroesTwoPi) m_angle = 0;
}

void CCampHeroes::DrawModel(CVisualizator* renderer) {
    CUnit* model = GetHeroModel(m_selected);
    if (m_screen && model) m_screen->DrawHeroModel(renderer, model, m_angle, kModelScreenX, true);
}
