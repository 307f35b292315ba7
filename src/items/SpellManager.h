#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/RefCounting.h"
#include "core/ResourceArchiveManager.h"
#include "core/Strings.h"
#include "items/Spell.h"

class CSpellManager;

// Drives one spell construction: takes a container from a manager, gives it a
// prototype, adds runes the prototype allows and builds the spell.
class CSpellConstructor : public CBaseObject {
public:
    static constexpr int kClassId = 27;

    ~CSpellConstructor() override;
    int Create() override;
    void Destroy() override;
    const char* GetClassName() const override { return "CSpellConstructor"; }
    int GetClassId() const override { return kClassId; }

    // Drops the container; holds one count of the new manager instead of the old.
    CSpellManager* SetManager(CSpellManager* manager);
    CSpellManager* GetSpellManager() const { return m_manager; }
    int BeginConstructSpell(const CSpellPrototype* prototype);
    int AddRune(const CSpellRune* rune);
    int EndConstructSpell();
    CSpellContainer* GetContainer() const { return m_container.Get(); }

private:
    void DropManagerCount();

    CSpellManager* m_manager = nullptr;
    CTypedRef<CSpellContainer> m_container;
};

// Creates and registers spells and spell containers of one owner, and builds spells
// from texts and from prototype records. Created objects carry no reference for the
// caller.
class CSpellManager : public CArchiveManager {
public:
    static constexpr int kClassId = 51;
    static constexpr int32_t kSpell = 12290;
    static constexpr int32_t kSpellContainer = 12291;
    static constexpr size_t kMaxRecipeRunes = 8;

    const char* GetClassName() const override { return "CSpellManager"; }
    int GetClassId() const override { return kClassId; }
    const char* GetTypeName() const { return "spells"; }
    [[nodiscard]] CBaseObject* CreateInstant(int32_t creationKey) override;

    [[nodiscard]] CSpell* CreateSpell();
    // "key name { code ; code }"; null when the key name names no prototype.
    [[nodiscard]] CSpell* CreateSpellFromText(std::string_view text);
    // The prototype the key name of such a text names; null when none.
    [[nodiscard]] static const CSpellPrototype* FindTextPrototype(std::string_view text);
    // At most the first eight runes are offered.
    [[nodiscard]] CSpell* CreateSpellFromPrototype(const CSpellPrototype* prototype,
                                                   std::span<const CSpellRune* const> runes);

    void GetPrototypeNames(CStringArray& names) const;
    void GetRuneNames(CStringArray& names) const;
    // Key name of the first prototype whose list name matches without regard to case.
    std::optional<std::string> GetPrototypeKey(std::string_view listName) const;
    std::optional<std::string> GetRuneCode(std::string_view name) const;

private:
    CSpellConstructor* BeginWith(const CSpellPrototype* prototype, std::string_view keyName);
    CSpell* Finish(CSpellConstructor* constructor);
};
