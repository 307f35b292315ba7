/*
 * Holds the fixed table of script words and answers lookups over it by text, by id and by result
 * kind. The first lookup that needs it makes Trie() build one shared index from the table: a trie
 * for matching names and an array of row pointers for ids. MatchKeyword walks the trie, while
 * FindFunctionSignature and GetKeywordName go through the id array. Non-null answers point into
 * constant static data, so callers may keep them for the life of the program and must not free
 * them. MatchKeywordByScan reads the table alone, which keeps it independent of the index.
 */
#include "script/ScriptKeyword.h"

#include <array>
#include <cstring>
#include <vector>

namespace {

// Row order and ids are part of the saved-zone format: never reorder.
constexpr CScriptKeyword kKeywords[] = {
    {"(", 109, nullptr, nullptr},
    {")", 110, nullptr, nullptr},
    {",", 113, nullptr, nullptr},
    {":", 115, nullptr, nullptr},
    {"=", 114, nullptr, nullptr},
    {"WorldScript", 116, nullptr, nullptr},
    {"Script", 117, nullptr, nullptr},
    {"DeclareScript", 118, nullptr, nullptr},
    {"GlobalVars", 119, nullptr, nullptr},
    {"if", 111, nullptr, nullptr},
    {"then", 112, nullptr, nullptr},
    {"ActivateTrap", 149, nullptr, "of"},
    {"AddLoot", 224, nullptr, "fss"},
    {"AddRectToArea", 195, nullptr, "fffff"},
    {"AddRoundToArea", 196, nullptr, "ffff"},
    {"AddMob", 160, nullptr, "s"},
    {"AddObject", 34, nullptr, "go"},
    {"AddUnitToParty", 134, nullptr, "fss"},
    {"AddUnitToServer", 136, nullptr, "sssfff"},
    {"AddUnitUnderControl", 131, nullptr, "fo"},
    {"AttachParticleSource", 18, nullptr, "ff"},
    {"AttachParticles", 231, nullptr, "fo"},
    {"Attack", 60, nullptr, "oo"},
    {"BlockUnit", 50, nullptr, "of"},
    {"Cast", 61, nullptr, "off"},
    {"CastSpellPoint", 168, nullptr, "sffff"},
    {"CastSpellUnit", 169, nullptr, "sffo"},
    {"ConsoleFloat", 125, nullptr, "f"},
    {"ConsoleString", 126, nullptr, "s"},
    {"CopyItems", 212, nullptr, "fss"},
    {"CopyLoot", 203, nullptr, "fss"},
    {"CopyStats", 157, nullptr, "fss"},
    {"Crawl", 62, nullptr, "o"},
    {"CreateFX", 23, nullptr, "fffffs"},
    {"CreateFXSource", 22, nullptr, "ffffffs"},
    {"CreateLightning", 15, nullptr, "ffffffff"},
    {"CreateParticleSource", 14, nullptr, "fffffs"},
    {"CreateParty", 154, nullptr, "fs"},
    {"CreatePointLight", 11, nullptr, "ffffffff"},
    {"CreateRandomizedFXSource", 24, nullptr, "fffffffffs"},
    {"DeleteArea", 198, nullptr, "f"},
    {"DeleteFXSource", 25, nullptr, "f"},
    {"DeleteLightning", 26, nullptr, "f"},
    {"DeleteParticleSource", 17, nullptr, "f"},
    {"DeletePointLight", 13, nullptr, "f"},
    {"Follow", 59, nullptr, "oo"},
    {"EnableLever", 204, nullptr, "of"},
    {"EraseQuestItem", 147, nullptr, "ff"},
    {"FixItems", 223, nullptr, ""},
    {"FixWorldTime", 183, nullptr, "f"},
    {"GSSetVar", 127, nullptr, "fsf"},
    {"GSSetVarMax", 152, nullptr, "fsf"},
    {"GSDelVar", 130, nullptr, "fs"},
    {"GiveDexterity", 207, nullptr, "of"},
    {"GiveIntelligence", 208, nullptr, "of"},
    {"GiveItem", 166, nullptr, "fs"},
    {"GiveMoney", 167, nullptr, "ff"},
    {"GiveQuestItem", 146, nullptr, "fs"},
    {"GiveSkill", 205, nullptr, "osf"},
    {"GiveStrength", 206, nullptr, "of"},
    {"GiveUnitQuestItem", 175, nullptr, "os"},
    {"GiveUnitSpell", 179, nullptr, "os"},
    {"GodMode", 151, nullptr, "ff"},
    {"Guard", 51, nullptr, "offf"},
    {"HideObject", 194, nullptr, "of"},
    {"Idle", 52, nullptr, "o"},
    {"InvokeAlarm", 67, nullptr, "fff"},
    {"InflictDamage", 68, nullptr, "of"},
    {"KillScript", 121, nullptr, ""},
    {"KillUnit", 53, nullptr, "o"},
    {"LeaveToZone", 138, nullptr, "fsf"},
    {"Lie", 201, nullptr, "o"},
    {"MoveParticleSource", 16, nullptr, "ffffff"},
    {"MovePointLight", 12, nullptr, "ffffff"},
    {"MoveToPoint", 2, nullptr, "off"},
    {"MoveToObject", 4, nullptr, "oo"},
    {"PlayAnimation", 27, nullptr, "os"},
    {"PlayFX", 28, nullptr, "ffffs"},
    {"PlayCamera", 161, nullptr, "s"},
    {"PlayMovie", 193, nullptr, "s"},
    {"PlayMusic", 29, nullptr, "fs"},
    {"SetPlayerAggression", 164, nullptr, "ff"},
    {"QStart", 213, nullptr, "s"},
    {"QFinish", 214, nullptr, ""},
    {"QObjArea", 215, nullptr, "f"},
    {"QObjSeeObject", 216, nullptr, "s"},
    {"QObjSeeUnit", 217, nullptr, "s"},
    {"QObjKillUnit", 218, nullptr, "s"},
    {"QObjKillGroup", 219, nullptr, "s"},
    {"QObjUse", 220, nullptr, "sf"},
    {"QObjGetItem", 221, nullptr, "f"},
    {"QuestComplete", 159, nullptr, "fs"},
    {"RecalcMercBriefings", 210, nullptr, ""},
    {"RedeployParty", 211, nullptr, "f"},
    {"RemoveParty", 155, nullptr, "fs"},
    {"RemoveObject", 35, nullptr, "go"},
    {"RemoveObjectFromServer", 150, nullptr, "o"},
    {"RemoveQuestItem", 174, nullptr, "of"},
    {"RemoveUnitFromControl", 132, nullptr, "fo"},
    {"RemoveUnitFromParty", 135, nullptr, "fs"},
    {"RemoveUnitFromServer", 137, nullptr, "o"},
    {"ResetTarget", 232, nullptr, "o"},
    {"Rest", 176, nullptr, "o"},
    {"RotateTo", 3, nullptr, "off"},
    {"Run", 65, nullptr, "o"},
    {"RunWorldTime", 182, nullptr, "f"},
    {"SendEvent", 57, nullptr, "ff"},
    {"SendStringEvent", 58, nullptr, "fs"},
    {"Sentry", 148, nullptr, "off"},
    {"SetBackGroundColor", 31, nullptr, "fff"},
    {"SetCameraOrientation", 20, nullptr, "f"},
    {"SetCameraPosition", 19, nullptr, "fff"},
    {"SetCP", 142, nullptr, "offf"},
    {"SetCPFast", 173, nullptr, "offf"},
    {"SetCurrentParty", 156, nullptr, "fs"},
    {"SetDiplomacy", 55, nullptr, "fff"},
    {"SetDirectionToObject", 6, nullptr, "f"},
    {"SetEnemy", 56, nullptr, "of"},
    {"SetParticleSourceSize", 186, nullptr, "ff"},
    {"SetPlayer", 54, nullptr, "of"},
    {"SetScience", 172, nullptr, "offffff"},
    {"SetSpellAggression", 66, nullptr, "of"},
    {"SetSunLight", 1, nullptr, "fffffffff"},
    {"SetWaterLevel", 184, nullptr, "fff"},
    {"SetWind", 30, nullptr, "ffff"},
    {"Sleep", 7, nullptr, "f"},
    {"SleepUntil", 222, nullptr, "f"},
    {"SleepUntilIdle", 185, nullptr, "o"},
    {"Stand", 63, nullptr, "o"},
    {"StartAnimation", 5, nullptr, "os"},
    {"ShowCredits", 163, nullptr, "s"},
    {"ShowBitmap", 33, nullptr, "fs"},
    {"SwitchLeverState", 145, nullptr, "of"},
    {"SwitchLeverStateEx", 158, nullptr, "off"},
    {"UMAg", 200, nullptr, "of"},
    {"UMAggression", 45, nullptr, "o"},
    {"UMClear", 36, nullptr, "o"},
    {"UMCorpseWatcher", 48, nullptr, "o"},
    {"UMFear", 199, nullptr, "of"},
    {"UMFollow", 202, nullptr, "oo"},
    {"UMGuard", 38, nullptr, "offf"},
    {"UMGuardEx", 39, nullptr, "offff"},
    {"UMPatrol", 40, nullptr, "o"},
    {"UMPatrolAddPoint", 42, nullptr, "off"},
    {"UMPatrolAddPointLook", 43, nullptr, "offf"},
    {"UMPatrolClear", 41, nullptr, "o"},
    {"UMPlayer", 49, nullptr, "o"},
    {"UMRevenge", 46, nullptr, "o"},
    {"UMSentry", 37, nullptr, "off"},
    {"UMStandard", 44, nullptr, "o"},
    {"UMSuspection", 47, nullptr, "o"},
    {"WaitEndAnimation", 10, nullptr, ""},
    {"WaitSegment", 9, nullptr, "f"},
    {"Walk", 64, nullptr, "o"},
    {"For", 107, nullptr, "Og"},
    {"ForIf", 108, nullptr, "Ogf"},
    {"Every", 104, "FOgf", nullptr},
    {"Any", 105, "FOgf", nullptr},
    {"Sum", 106, "FOgf", nullptr},
    {"IsEqual", 69, "Fff", nullptr},
    {"IsLess", 70, "Fff", nullptr},
    {"IsGreater", 71, "Fff", nullptr},
    {"IsEqualString", 72, "Fss", nullptr},
    {"Add", 73, "Fff", nullptr},
    {"Sub", 74, "Fff", nullptr},
    {"Mul", 75, "Fff", nullptr},
    {"Div", 76, "Fff", nullptr},
    {"Not", 77, "Ff", nullptr},
    {"HaveItem", 124, "Fff", nullptr},
    {"GetObject", 78, "Of", nullptr},
    {"GetObjectByName", 133, "Os", nullptr},
    {"GetObjectByID", 171, "Os", nullptr},
    {"IsInSquare", 187, "Fffffff", nullptr},
    {"UnitInSquare", 188, "Foffff", nullptr},
    {"GetMercsNumber", 209, "Ff", nullptr},
    {"GetZValue", 189, "Fff", nullptr},
    {"GetBSZValue", 190, "Fff", nullptr},
    {"HP", 79, "Fo", nullptr},
    {"MaxHP", 80, "Fo", nullptr},
    {"Mana", 81, "Fo", nullptr},
    {"MaxMana", 82, "Fo", nullptr},
    {"DistanceUnitUnit", 83, "Foo", nullptr},
    {"DistanceUnitPoint", 84, "Foff", nullptr},
    {"Random", 95, "Ff", nullptr},
    {"GetLeverState", 144, "Fo", nullptr},
    {"GetX", 85, "Fo", nullptr},
    {"GetY", 86, "Fo", nullptr},
    {"GetZ", 87, "Fo", nullptr},
    {"GetFutureX", 191, "Fof", nullptr},
    {"GetFutureY", 192, "Fof", nullptr},
    {"GroupSize", 88, "Fg", nullptr},
    {"GroupAdd", 89, "Ggg", nullptr},
    {"GroupSub", 90, "Ggg", nullptr},
    {"GroupCross", 91, "Ggg", nullptr},
    {"GroupHas", 92, "Fgo", nullptr},
    {"GSGetVar", 128, "Ffs", nullptr},
    {"IsUnitInWater", 153, "Fo", nullptr},
    {"UnitSee", 93, "Go", nullptr},
    {"GroupSee", 94, "Gg", nullptr},
    {"PlayerSee", 165, "Gf", nullptr},
    {"GetDiplomacy", 96, "Fff", nullptr},
    {"IsEnemy", 97, "Fof", nullptr},
    {"IsAlive", 99, "Fo", nullptr},
    {"IsCameraPlaying", 162, "F", nullptr},
    {"IsDead", 100, "Fo", nullptr},
    {"IsPlayerInDanger", 177, "Ff", nullptr},
    {"IsPlayerInSafety", 178, "Ff", nullptr},
    {"GetPlayerUnits", 98, "Gf", nullptr},
    {"GetUnitOfPlayer", 180, "Off", nullptr},
    {"GetPlayer", 101, "Fo", nullptr},
    {"GetObjectID", 102, "Fo", nullptr},
    {"GetAIClass", 143, "Fo", nullptr},
    {"GetLootItemsCount", 225, "Ff", nullptr},
    {"GetMoney", 226, "Ff", nullptr},
    {"IsAlarm", 103, "Ff", nullptr},
    {"AlarmTime", 139, "Ff", nullptr},
    {"AlarmPosX", 140, "Ff", nullptr},
    {"AlarmPosY", 141, "Ff", nullptr},
    {"IsNight", 170, "F", nullptr},
    {"GetWorldTime", 181, "F", nullptr},
    {"IsInArea", 197, "Ffff", nullptr},
    {"WasLooted", 227, "Fo", nullptr},
    {"IsUnitVisible", 229, "Fo", nullptr},
    {"GetLeader", 228, "O", nullptr},
    {"IsUnitBlocked", 230, "Fo", nullptr},
};
// Adding a row means raising this count as well. In the table a null signature and an empty one
// differ: KillScript has an empty command signature and is a command without parameters, while
// "then" has two nulls and is no command at all.
static_assert(std::size(kKeywords) == 225);

// Folds the ASCII letters only and does not consult the locale, so a match cannot depend on the
// machine's settings.
char FoldCase(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Characters that occur in row names, folded to lower case, map to small symbols.
constexpr int kAlphabet = 32;
// Letters take 0 to 25 and the five signs 26 to 30, so a result other than -1 fits the kAlphabet
// slots of a node. One slot, 31, is still free; more signs than that need a larger kAlphabet.
// Digits, spaces and quotes are among the characters that give -1.
int SymbolOf(char c) {
    c = FoldCase(c);
    if (c >= 'a' && c <= 'z') return c - 'a';
    switch (c) {
    case '(':
        return 26;
    case ')':
        return 27;
    case ',':
        return 28;
    case ':':
        return 29;
    case '=':
        return 30;
    default:
        return -1;
    }
}

// A trie over the folded names: walking the text and keeping the last row seen
// gives the longest match in one pass.
class CKeywordTrie {
public:
    // Enters the rows one at a time, one node per character, and shares the nodes of common
    // beginnings: GetObject and GetObjectByName use the same first nine nodes below the root, and
    // the longer name goes on from there.
    CKeywordTrie() {
        // Node 0 is the root. No path leads back to it, which is why a child index of 0 can stand
        // for no child.
        m_nodes.emplace_back();
        for (size_t row = 0; row < std::size(kKeywords); ++row) {
            int node = 0;
            for (const char* p = kKeywords[row].name; *p; ++p) {
                // The symbol is used as an index without a check, so row names must consist of
                // characters that SymbolOf knows.
                const int symbol = SymbolOf(*p);
                int16_t& child = m_nodes[node].children[symbol];
                if (child == 0) {
                    // The index is stored before the new node is added, because emplace_back may
                    // move the vector's storage and leave child dangling. For the same reason the
                    // step to the next node reads the index again through m_nodes.
                    child = static_cast<int16_t>(m_nodes.size());
                    m_nodes.emplace_back();
                }
                node = m_nodes[node].children[symbol];
            }
            // Equal folded names: the later row wins.
            m_nodes[node].row = static_cast<int16_t>(row);
        }
        // Ids serve directly as array indexes, so they must stay below 256; the highest in the
        // table is 232. Ids without a row, such as 120, 122 and 123, keep the null the array
        // starts with.
        for (const CScriptKeyword& keyword : kKeywords) m_byId[keyword.id] = &keyword;
    }

    // For "UMAgg(" the walk meets the row UMAg at the fourth letter, goes on to the second g,
    // which leads to UMAggression but ends no row, and stops at the bracket, so the answer is
    // UMAg. No word end is needed after a match: "Walker" gives Walk. Empty text gives null.
    const CScriptKeyword* Match(std::string_view text) const {
        int node = 0;
        int best = -1;
        for (char c : text) {
            const int symbol = SymbolOf(c);
            if (symbol < 0) break;
            node = m_nodes[node].children[symbol];
            // Going on from 0 would restart at the root and match a word from the middle of the
            // text.
            if (node == 0) break;
            if (m_nodes[node].row >= 0) best = m_nodes[node].row;
        }
        return best < 0 ? nullptr : &kKeywords[best];
    }
    // Takes any int32_t: ids below 0 or from 256 up answer null, just like ids in range that no
    // row uses.
    const CScriptKeyword* ById(int32_t id) const {
        return id >= 0 && static_cast<size_t>(id) < m_byId.size() ? m_byId[id] : nullptr;
    }

private:
    // A node stands for one folded beginning of a name, spelled by the path from the root.
    struct SNode {
        // Indexes into m_nodes rather than pointers, since the vector may move its nodes while it
        // grows. They are 16 bits wide, so no node index may pass 32767.
        std::array<int16_t, kAlphabet> children{};
        // The row whose name ends here, or -1 where the node is only a step towards longer names.
        int16_t row = -1;
    };
    std::vector<SNode> m_nodes;
    std::array<const CScriptKeyword*, 256> m_byId{};
};

// Built on first use, so a lookup made while other static objects are being set up still gets a
// finished index. If threads race for the first call, the language lets one build it while the
// others wait; afterwards it is only read.
const CKeywordTrie& Trie() {
    static const CKeywordTrie trie;
    return trie;
}

} // namespace

// A view of the table itself, not a copy, so positions in the span are the fixed row numbers.
std::span<const CScriptKeyword> GetScriptKeywords() {
    return kKeywords;
}

const CScriptKeyword* MatchKeyword(std::string_view text) {
    return Trie().Match(text);
}

// Does not stop at the first hit, because a longer name may follow: for "GetObjectByID" the row
// GetObject fits first with 9 letters, and a later row with 13 replaces it.
const CScriptKeyword* MatchKeywordByScan(std::string_view text) {
    const CScriptKeyword* best = nullptr;
    size_t bestLength = 0;
    for (const CScriptKeyword& keyword : kKeywords) {
        const size_t length = std::strlen(keyword.name);
        // The first test keeps text[i] inside the view, which need not end in a null character.
        // The second skips shorter rows only; a row of equal length is still compared and can
        // replace the earlier one, the same tie rule as in the trie.
        if (length > text.size() || length < bestLength) continue;
        size_t i = 0;
        while (i < length && FoldCase(text[i]) == FoldCase(keyword.name[i])) ++i;
        if (i == length) {
            best = &keyword;
            bestLength = length;
        }
    }
    return best;
}

const CScriptKeyword* FindKeywordById(int32_t id) {
    return Trie().ById(id);
}

// Compares the kind with the signature's first letter and returns what follows it. Id 88
// (GroupSize, "Fg") gives "g" for kind 1 and null for kind 4. Id 170 (IsNight, "F") gives an empty
// string for kind 1, so callers must tell a function without parameters from no function.
const char* FindFunctionSignature(int32_t id, int32_t kind) {
    // Indexed by kind, so the order must follow ScriptKind; slot 0 is a filler because kinds start
    // at 1.
    static constexpr char kResultLetters[] = {0, 'F', 'S', 'O', 'G'};
    if (kind < 1 || kind > 4) return nullptr;
    const CScriptKeyword* keyword = FindKeywordById(id);
    // Commands and syntax words have a null function signature, so that is tested before the first
    // letter is read.
    if (!keyword || !keyword->functionSignature || keyword->functionSignature[0] != kResultLetters[kind])
        return nullptr;
    return keyword->functionSignature + 1;
}

// The result is never null and can go straight into a message. Lexeme classes without a row, such
// as 122 for a number, get the fallback text too.
const char* GetKeywordName(int32_t id) {
    const CScriptKeyword* keyword = FindKeywordById(id);
    return keyword ? keyword->name : "Unknown command";
}
