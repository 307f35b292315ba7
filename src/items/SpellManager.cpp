/*
 * Builds spells from a text or from a prototype record with runes, using the one spell constructor
 * that the manager's owner lends out. BeginWith attaches that constructor to the manager and opens
 * a fresh container, AddRune offers runes one at a time, and Finish builds the result, clones the
 * spell out and detaches the constructor. The constructor is shared state, so each construction
 * has to run from BeginWith to Finish before the next one starts.
 */
#include "items/SpellManager.h"

#include <vector>

#include "core/Fatal.h"
#include "items/ManagerOwner.h"
#include "items/SpellDatabase.h"

CSpellConstructor::~CSpellConstructor() {
    m_container.Release();
    DropManagerCount();
}

void CSpellConstructor::DropManagerCount() {
    // The owner keeps the manager alive: only the count is given back.
    if (m_manager) m_manager->SetRefCount(m_manager->GetRefCount() - 1);
    m_manager = nullptr;
}

int CSpellConstructor::Create() {
    m_container.Release();
    m_manager = nullptr;
    return 1;
}

void CSpellConstructor::Destroy() {
    m_container.Release();
    DropManagerCount();
}

// Passing null ends a construction: the container is released and the count held on the manager is
// given back.
CSpellManager* CSpellConstructor::SetManager(CSpellManager* manager) {
    m_container.Release();
    DropManagerCount();
    m_manager = manager;
    if (m_manager) m_manager->AddRef();
    return m_manager;
}

// Needs SetManager first. The code after both checks relies on ReportFatalError not returning,
// since it goes on to use the manager at once.
int CSpellConstructor::BeginConstructSpell(const CSpellPrototype* prototype) {
    if (!m_manager)
        ReportFatalError("CSpellConstructor::BeginConstructSpell.\n There is no valid spell manager.\n");
    if (!prototype) ReportFatalError("No valid spell prototype\n");
    auto* container = static_cast<CSpellContainer*>(m_manager->NewInstant(CSpellManager::kSpellContainer));
    m_container.Assign(container);
    if (container) container->SetPrototype(prototype);
    return container ? 1 : 0;
}

// Returns 0 and leaves the container unchanged when no construction is open or the prototype does
// not allow the rune.
int CSpellConstructor::AddRune(const CSpellRune* rune) {
    CSpellContainer* container = m_container.Get();
    if (!container || !container->IsRuneAllowed(rune)) return 0;
    container->AddRune(rune);
    // Rebuilding after each accepted rune keeps the container's spell in step with its runes.
    container->Build();
    return 1;
}

int CSpellConstructor::EndConstructSpell() {
    if (!m_manager || !m_container) ReportFatalError("No valid spell manager or spell container.\n");
    // Also covers a spell that got no runes, for which AddRune never built anything.
    m_container->Build();
    return 1;
}

CBaseObject* CSpellManager::CreateInstant(int32_t creationKey) {
    switch (creationKey) {
    case kSpell:
        return new CSpell;
    case kSpellContainer:
        return new CSpellContainer;
    default:
        return nullptr;
    }
}

CSpell* CSpellManager::CreateSpell() {
    return static_cast<CSpell*>(NewInstant(kSpell));
}

// The key name serves just the warning, so callers that hold a prototype record may pass an empty
// one.
CSpellConstructor* CSpellManager::BeginWith(const CSpellPrototype* prototype, std::string_view keyName) {
    CManagerOwner* owner = GetManagerOwner(this);
    CSpellConstructor* constructor = owner ? owner->GetSpellConstructor() : nullptr;
    if (!constructor) ReportFatalError("No valid spell constructor\n");
    constructor->SetManager(this);
    // Spell texts come from scripts and maps: an unknown prototype gives no spell.
    if (!prototype) {
        WarningPrint("Can't begin spell construction with prototype \"%.*s\"\n",
                     static_cast<int>(keyName.size()), keyName.data());
        // The manager was attached above, so it has to be detached here: on a null result the
        // callers return without calling Finish.
        constructor->SetManager(nullptr);
        return nullptr;
    }
    if (!constructor->BeginConstructSpell(prototype))
        ReportFatalError("Can't begin spell construction with prototype \"%s\"\n",
                         prototype->keyName.c_str());
    return constructor;
}

CSpell* CSpellManager::Finish(CSpellConstructor* constructor) {
    if (!constructor->EndConstructSpell()) ReportFatalError("Can't end spell construction\n");
    // Clone before detaching: SetManager(nullptr) releases the container that holds the source
    // spell.
    CSpell* spell = constructor->GetContainer()->GetSpell().Clone(this);
    constructor->SetManager(nullptr);
    return spell;
}

namespace {

// The key name of a spell text: what stands before its rune list, trimmed.
std::string_view SpellTextKeyName(std::string_view text) {
    // Without a brace, find gives npos and substr takes the whole text, so a bare key name works
    // too.
    return TrimWhiteSpace(text.substr(0, text.find('{')));
}

} // namespace

const CSpellPrototype* CSpellManager::FindTextPrototype(std::string_view text) {
    return GetSpellDatabase().FindPrototype(SpellTextKeyName(text));
}

CSpell* CSpellManager::CreateSpellFromText(std::string_view text) {
    const std::string_view keyName = SpellTextKeyName(text);
    CStringArray codes;
    if (const size_t brace = text.find('{'); brace != std::string_view::npos) {
        // The first trim makes the closing brace the last character, so that it can be stripped;
        // the second removes the space before it. From "bolt { x ; y } " this leaves "x ; y". A
        // missing closing brace is accepted.
        std::string_view list = TrimWhiteSpace(text.substr(brace + 1));
        while (!list.empty() && list.back() == '}') list.remove_suffix(1);
        list = TrimWhiteSpace(list);
        SplitString(list, codes, ';');
    }

    const CSpellDatabase& database = GetSpellDatabase();
    CSpellConstructor* constructor = BeginWith(database.FindPrototype(keyName), keyName);
    if (!constructor) return nullptr;
    // The result of AddRune is ignored: a refused rune is left out and the spell is still made.
    for (const std::string& code : codes)
        if (!code.empty()) constructor->AddRune(database.FindRune(code));
    return Finish(constructor);
}

CSpell* CSpellManager::CreateSpellFromPrototype(const CSpellPrototype* prototype,
                                                std::span<const CSpellRune* const> runes) {
    CSpellConstructor* constructor = BeginWith(prototype, "");
    if (!constructor) return nullptr;
    // The limit counts runes offered, not accepted. Of ten runes the last two are never tried,
    // even if some of the first eight were refused.
    for (size_t i = 0; i < runes.size() && i < kMaxRecipeRunes; ++i) constructor->AddRune(runes[i]);
    return Finish(constructor);
}

// Names keep the database order, so an index into the result is also a prototype position.
void CSpellManager::GetPrototypeNames(CStringArray& names) const {
    const auto& prototypes = GetSpellDatabase().GetPrototypes();
    names.resize(prototypes.size());
    for (size_t i = 0; i < prototypes.size(); ++i) names[i] = prototypes[i].listName;
}

void CSpellManager::GetRuneNames(CStringArray& names) const {
    const auto& runes = GetSpellDatabase().GetRunes();
    names.resize(runes.size());
    for (size_t i = 0; i < runes.size(); ++i) names[i] = runes[i].name;
}

std::optional<std::string> CSpellManager::GetPrototypeKey(std::string_view listName) const {
    for (const CSpellPrototype& prototype : GetSpellDatabase().GetPrototypes())
        if (EqualsNoCaseAZ(prototype.listName, listName)) return prototype.keyName;
    return std::nullopt;
}

// The first rune whose name matches wins; no match gives nullopt.
std::optional<std::string> CSpellManager::GetRuneCode(std::string_view name) const {
    for (const CSpellRune& rune : GetSpellDatabase().GetRunes())
        if (EqualsNoCaseAZ(rune.name, name)) return std::string(rune.GetCode());
    return std::nullopt;
}
