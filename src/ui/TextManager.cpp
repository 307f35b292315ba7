/*
 * Looks up named text entries in a list of archives and parses them in place through one shared
 * cursor. OpenEntry points m_start and m_size straight at the archive's block, without a copy, and
 * sets m_position to 0; the scanning methods read from there and copy their results into the
 * caller's strings. GetString, DescribeItem, FormatItemName and ReadWideEntry use the same cursor
 * and clear it, so a caller part way through an entry loses its place. DescribeItem turns an
 * item's database records into an entry name, and FormatItemName fills its results into a format
 * text.
 */
#include "ui/TextManager.h"

#include <algorithm>

#include "app/Settings.h"
#include "core/RefCounting.h"
#include "core/ResourceArchive.h"
#include "core/TextFormat.h"
#include "core/VariableTable.h"
#include "items/Item.h"
#include "items/ItemDatabase.h"
#include "items/SpellDatabase.h"
#include "platform/CodePage.h"
#include "platform/Files.h"

CTextManager::CTextManager() {
    // Create is virtual, but a call from a constructor runs this class's own version, so an
    // override in a derived class is not reached here.
    Create();
}

CTextManager::~CTextManager() {
    Destroy();
}

int CTextManager::Create() {
    // The setting is read once; a later change to it has no effect until Create runs again or
    // SetCodePage is called.
    m_codePage = platform::CodePageOfCharSet(GetSettings().fontCharSet);
    return 1;
}

void CTextManager::Destroy() {
    CloseArchives();
}

void CTextManager::CloseArchives() {
    // m_start points into a block that an archive owns, so the cursor is cleared before the
    // archives are closed and destroyed.
    CloseEntry();
    for (SArchive& entry : m_archives) entry.archive->CloseResource();
    m_archives.clear();
}

// The path is listed before the file is looked for, so a failed add still takes its place in the
// search order. Adding the same path again then returns true without another attempt to open it.
bool CTextManager::AddArchive(std::string_view path) {
    for (const SArchive& entry : m_archives) {
        if (entry.name == path) return true;
    }
    m_archives.push_back({std::string(path), std::make_unique<CMappedResource>()});
    // Opening a missing archive file would be fatal; for the text store it only means
    // that the archive has no entries.
    if (!platform::FileExists(path)) return false;
    // A string_view need not end in a zero, so the path is copied to get a terminated string for
    // OpenResource.
    std::string name(path);
    return m_archives.back().archive->OpenResource(name.c_str(), false) == 1;
}

void CTextManager::RemoveArchive(std::string_view path) {
    auto it = std::find_if(m_archives.begin(), m_archives.end(),
                           [&](const SArchive& entry) { return entry.name == path; });
    if (it == m_archives.end()) return;
    // The current entry may lie in this archive's blocks.
    CloseEntry();
    it->archive->CloseResource();
    // Erasing keeps the order of the other archives, so the search among them gives the same
    // winner as before.
    m_archives.erase(it);
}

// Asks for the name only and leaves the cursor alone. An entry of zero size counts as present
// here, although OpenEntry returns false for it.
bool CTextManager::HasEntry(std::string_view name) {
    for (const SArchive& entry : m_archives) {
        if (entry.archive->FindEntry(name) >= 0) return true;
    }
    return false;
}

bool CTextManager::ReleaseEntryData(const void* data) {
    if (!data) return false;
    // The block may be freed by its archive.
    if (data == m_start) CloseEntry();
    // The pointer does not tell which archive owns the block, so the archives are asked in turn
    // until one accepts it.
    for (SArchive& entry : m_archives)
        if (entry.archive->CloseFile(data)) return true;
    return false;
}

void STextBufferDeleter::operator()(char* text) const {
    CTextManager::FreeText(text);
}

void CTextManager::FreeText(char* text) {
    // Uses delete[] to match the array allocation in ReadWideEntry. CTextBuffer is a unique_ptr to
    // a single char, whose default deleter would use plain delete, so it is given
    // STextBufferDeleter, which ends up here.
    std::default_delete<char[]>()(text);
}

// Decodes the UTF-16 units to code points first and encodes the whole result afterwards. The first
// malformed unit refuses the entire entry, so a caller never gets half a text.
CTextBuffer CTextManager::ReadWideEntry(std::string_view name) {
    if (!OpenEntry(name)) {
        // OpenEntry also returns false for an empty entry but leaves it current, so the cursor has
        // to be cleared on this path too.
        CloseEntry();
        return nullptr;
    }
    const std::string_view bytes = GetEntryText();
    // CloseEntry only resets the cursor and the archive keeps its block, so bytes stays readable
    // for the rest of the method.
    CloseEntry();
    const auto refuse = [name](const char* reason) {
        WarningPrint("The text entry \"%s\" is not read: %s.\n", std::string(name).c_str(), reason);
        return nullptr;
    };
    // Where char is signed, the byte 0xFE reads as -2 and would not equal 0xFE in the tests below;
    // the cast keeps the value in 0 to 255.
    const auto byteAt = [bytes](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    if (bytes.size() < 2) return refuse("it is shorter than its byte-order mark");
    bool bigEndian = false;
    if (byteAt(0) == 0xFE && byteAt(1) == 0xFF)
        bigEndian = true;
    else if (!(byteAt(0) == 0xFF && byteAt(1) == 0xFE))
        return refuse("it does not start with a UTF-16 byte-order mark");
    // An even size means that a unit starting at an even offset inside the entry also has its
    // second byte there, which unitAt relies on.
    if (bytes.size() % 2 != 0) return refuse("it ends in half a UTF-16 unit");

    std::u32string codePoints;
    for (size_t i = 2; i < bytes.size(); i += 2) {
        const auto unitAt = [&](size_t at) {
            return static_cast<char16_t>(bigEndian ? byteAt(at) << 8 | byteAt(at + 1)
                                                   : byteAt(at + 1) << 8 | byteAt(at));
        };
        const char16_t unit = unitAt(i);
        if (unit >= 0xDC00 && unit <= 0xDFFF) return refuse("it holds an unpaired UTF-16 surrogate");
        if (unit < 0xD800 || unit > 0xDBFF) {
            codePoints += static_cast<char32_t>(unit);
            continue;
        }
        if (i + 2 >= bytes.size()) return refuse("it holds an unpaired UTF-16 surrogate");
        const char16_t low = unitAt(i + 2);
        if (low < 0xDC00 || low > 0xDFFF) return refuse("it holds an unpaired UTF-16 surrogate");
        // Example: the pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra
        // step of 2 below passes the low half, which the loop would otherwise refuse as unpaired.
        codePoints += static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
    }
    const std::string text = platform::EncodeInCodePage(m_codePage, codePoints);
    // make_unique fills the array with zeros, so the one extra byte is already the terminator
    // after the copy.
    auto buffer = std::make_unique<char[]>(text.size() + 1);
    std::copy(text.begin(), text.end(), buffer.get());
    return CTextBuffer(buffer.release());
}

void CTextManager::ListEntries(CStringArray& names, std::string_view pattern) const {
    names.clear();
    const std::string wildcard(pattern);
    CStringArray found;
    for (const SArchive& entry : m_archives) {
        entry.archive->ListFiles(found, wildcard.c_str());
        // Names are appended without a comparison, so a name held by two archives can appear
        // twice.
        names.insert(names.end(), std::make_move_iterator(found.begin()),
                     std::make_move_iterator(found.end()));
    }
}

bool CTextManager::OpenEntry(std::string_view name) {
    CloseEntry();
    for (SArchive& entry : m_archives) {
        uint32_t size = 0;
        // The first archive that returns data ends the search even when the size is 0, so an empty
        // entry hides a filled one of the same name in a later archive.
        const uint8_t* data = entry.archive->GetResource(name, &size);
        if (!data) continue;
        m_start = reinterpret_cast<const char*>(data);
        m_position = 0;
        m_size = size;
        return size != 0;
    }
    return false;
}

bool CTextManager::CloseEntry() {
    m_start = nullptr;
    m_position = 0;
    m_size = 0;
    return true;
}

size_t CTextManager::NextChar(size_t position) const {
    // The minimum of 1 guarantees progress: a reported length of 0 would otherwise keep the
    // scanning loops on the same byte forever.
    return position + std::max<size_t>(platform::CharLengthAt(m_codePage, Text(), position), 1);
}

size_t CTextManager::FindChar(size_t position, std::string_view bytes) const {
    while (position < m_size) {
        if (platform::CharLengthAt(m_codePage, Text(), position) == 1 &&
            bytes.find(m_start[position]) != std::string_view::npos)
            return position;
        position = NextChar(position);
    }
    // Returning the size for "not found" lets ReadLine and ReadText use the result directly as the
    // end of their range, which then takes the rest of the entry.
    return m_size;
}

std::string CTextManager::Lower(std::string_view text) const {
    std::string lower;
    lower.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t length = platform::CharLengthAt(m_codePage, text, i);
        if (length == 1)
            lower += platform::ToLowerAZ(text[i]);
        else
            lower.append(text.substr(i, length));
        i += length;
    }
    return lower;
}

// Blanks and line feeds before the word are passed over, so the word may come from a later line. A
// carriage return or tab stops the scan even before a word has begun; the result is then true with
// an empty word. Callers that test for '#' must therefore not take true to mean that a word was
// found.
bool CTextManager::PeekWord(std::string& word) const {
    word.clear();
    if (AtEnd()) return false;
    for (size_t i = m_position; i < m_size;) {
        const size_t next = NextChar(i);
        if (next - i == 1) {
            const char c = m_start[i];
            if (c == '\r' || c == '\t') break;
            if (c == ' ' || c == '\n') {
                if (!word.empty()) break;
                i = next;
                continue;
            }
        }
        word.append(m_start + i, next - i);
        i = next;
    }
    return true;
}

bool CTextManager::SkipLine() {
    if (AtEnd()) return false;
    const size_t feed = FindChar(m_position, "\n");
    if (feed >= m_size) {
        m_position = m_size;
        return false;
    }
    // When the line feed is the entry's last byte, this returns true although the position is now
    // at the end.
    m_position = feed + 1;
    return true;
}

// Comment lines are recognised by peeking and then passed one at a time, so a run of them goes in
// a single call. The first SkipLine leaves the current line unconditionally, whatever it holds.
bool CTextManager::SkipToNextLine() {
    if (!AtEnd()) SkipLine();
    std::string word;
    while (PeekWord(word) && word.starts_with("##")) SkipLine();
    return !AtEnd();
}

bool CTextManager::ReadLine(std::string& line, bool advance) {
    line.clear();
    if (AtEnd()) return false;
    // Example: in "abc\r\n## x\ndef" the line is "abc", and advancing leaves the position on
    // "def", past both the line end and the comment line.
    const size_t end = FindChar(m_position, "\r\n");
    line.assign(m_start + m_position, end - m_position);
    if (advance) SkipToNextLine();
    return true;
}

// Works on a single line: a tab separates words here, whereas in PeekWord it ends the scan.
// Without advance the position is untouched, which lets MatchesKey test a line and leave it for
// the caller to read.
bool CTextManager::ReadWords(CStringArray& words, bool advance) {
    words.clear();
    if (AtEnd()) return false;
    std::string word;
    for (size_t i = m_position; i < m_size;) {
        const size_t next = NextChar(i);
        if (next - i == 1) {
            const char c = m_start[i];
            if (c == '\r' || c == '\n') break;
            if (c == ' ' || c == '\t') {
                if (!word.empty()) words.push_back(std::move(word));
                // A moved-from string has an unspecified value, so it is cleared before the next
                // word is collected.
                word.clear();
                i = next;
                continue;
            }
        }
        word.append(m_start + i, next - i);
        i = next;
    }
    if (!word.empty()) words.push_back(std::move(word));
    if (advance) SkipToNextLine();
    return true;
}

bool CTextManager::FindSection() {
    std::string word;
    while (PeekWord(word)) {
        if (word.starts_with('#') && !word.starts_with("##")) return true;
        // At the last line SkipLine moves to the end even without a line feed, so the next
        // PeekWord returns false and the loop ends.
        SkipLine();
    }
    return false;
}

// A one-word key is compared as given with the first word. For longer keys only the line's words
// are lowered, so the caller must pass the key in lower case: "quest one" matches a line "Quest
// One 5", while "Quest One" matches none. Extra words on the line are ignored.
bool CTextManager::MatchesKey(const CStringArray& keyWords, std::string_view key) {
    if (keyWords.size() < 2) {
        std::string word;
        return PeekWord(word) && word == key;
    }
    CStringArray words;
    if (!ReadWords(words, false) || words.size() < keyWords.size()) return false;
    for (size_t i = 0; i < keyWords.size(); ++i)
        if (Lower(words[i]) != keyWords[i]) return false;
    return true;
}

bool CTextManager::FindSection(std::string_view key) {
    // The key's words: split at blanks and trimmed of white space, empty ones kept.
    CStringArray keyWords;
    const auto isWhite = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t start = 0;
    size_t end = 0;
    bool inWord = false;
    for (size_t i = 0;;) {
        const size_t length = platform::CharLengthAt(m_codePage, key, i);
        if (length == 0 || (length == 1 && key[i] == ' ')) {
            // Two blanks in a row produce an empty key word. ReadWords never yields an empty word,
            // so such a key matches no line.
            keyWords.emplace_back(inWord ? key.substr(start, end - start) : std::string_view());
            if (length == 0) break;
            inWord = false;
        } else if (length > 1 || !isWhite(key[i])) {
            if (!inWord) start = i;
            inWord = true;
            end = i + length;
        }
        i += length;
    }
    // The line at the current position is tested first, so a caller looking for the next match
    // must move past the one already found.
    while (!AtEnd()) {
        if (MatchesKey(keyWords, key)) return true;
        SkipToNextLine();
    }
    return false;
}

bool CTextManager::ReadText(std::string& text, bool advance) {
    text.clear();
    if (AtEnd()) return false;
    const size_t end = FindChar(m_position, "#");
    text.assign(m_start + m_position, end - m_position);
    if (advance) m_position = end;
    return true;
}

bool CTextManager::GetString(std::string_view key, std::string& text) {
    std::string name = "string ";
    name += key;
    // An entry that begins with '#' counts as found and gives an empty text, because ReadText
    // stops before that character.
    const bool found = OpenEntry(name) && ReadText(text, true);
    CloseEntry();
    if (!found) {
        text.assign(key);
        return false;
    }
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    return true;
}

bool CTextManager::ReadFirstLine(std::string_view entryName, std::string& line) {
    const bool found = OpenEntry(entryName) && ReadLine(line, false);
    CloseEntry();
    return found;
}

namespace {

// What names an item's texts: the entry and the label key (either may be empty), and
// the spell whose name a scroll-type quick item adds to its own.
struct SItemTextKeys {
    std::string entry;
    std::string labelKey;
    const CSpellPrototype* addedSpell = nullptr;
    bool addsSpell = false;
};

constexpr int32_t kNamedSpellQuickType = 5;

bool IsUpperArmorType(int32_t type) {
    return type >= 0 && type <= 2;
}

// Table positions from data may be negative; those find nothing.
template <class Record> const Record* At(const CItemTable<Record>& table, int32_t index) {
    // The sign is tested before the cast, since a negative index would turn into a huge unsigned
    // position.
    return index < 0 ? nullptr : table.Get(static_cast<size_t>(index));
}

std::string_view NameOf(const CItemPrototype* record) {
    return record ? std::string_view(record->name) : std::string_view();
}

std::string_view KeyNameOf(const CSpellPrototype* prototype) {
    return prototype ? std::string_view(prototype->keyName) : std::string_view();
}

const CSpellPrototype* PrototypeOf(const CSpell* spell) {
    return spell ? spell->GetPrototype() : nullptr;
}

} // namespace

// Works in two stages: the switch only chooses the entry name and label key, and the lookups
// follow it. A kind or subtype the switch does not handle leaves both keys empty, so the matching
// lookups are skipped and the texts stay empty.
bool CTextManager::DescribeItem(const CItem& item, std::string& name, std::string& description,
                                std::string& label) {
    name.clear();
    description.clear();
    label.clear();
    CloseEntry();

    // Blanks become '_' and letters lower case, by whole characters.
    const auto canonical = [this](std::string_view text) {
        std::string result = Lower(text);
        for (size_t i = 0; i < result.size();) {
            const size_t length = platform::CharLengthAt(m_codePage, result, i);
            if (length == 1 && result[i] == ' ') result[i] = '_';
            i += length;
        }
        return result;
    };

    const CItemDatabase& items = GetItemDatabase();
    const CSpellDatabase& spells = GetSpellDatabase();
    const std::string prototypeName = canonical(NameOf(item.GetPrototypeRecord()));
    const CItemMaterial* material = items.GetItemMaterial(item.GetId());
    const std::string materialName =
        canonical(material ? std::string_view(material->name) : std::string_view());

    SItemTextKeys keys;
    switch (item.GetKind()) {
    case CItem::kWeapon:
        // Example: a prototype "Long Sword" of material "Iron" gives the entry "weapon long_sword
        // iron". The blanks inside a name become '_' so that each name stays one word.
        keys.entry = "weapon " + prototypeName + " " + materialName;
        keys.labelKey = "item_weapon";
        break;
    case CItem::kArmor:
        keys.entry = "armor " + prototypeName + " " + materialName;
        keys.labelKey = IsUpperArmorType(CItemArmor::GetArmorType(item.GetId())) ? "item_armor_upper"
                                                                                 : "item_armor_lower";
        break;
    case CItem::kQuick: {
        const CQuickItemPrototype* prototype = items.GetQuickItem(item.GetPrototypeIndex());
        // A quick item whose spell text is "none" is looked up without its material; the others
        // include it.
        if (prototype && platform::EqualsNoCaseAZ(prototype->spellText, "none")) {
            keys.entry = "qitem " + prototypeName;
            keys.labelKey = "item_potion";
            break;
        }
        keys.entry = "qitem " + prototypeName + " " + materialName;
        if (item.GetPrototypeType() == kNamedSpellQuickType) {
            keys.labelKey = "item_wand";
            // Kept apart from addedSpell, so an item whose spell has no prototype still gets the
            // ": " suffix.
            keys.addsSpell = item.GetSpell() != nullptr;
            keys.addedSpell = PrototypeOf(item.GetSpell());
        }
        break;
    }
    case CItem::kSpell:
        if (item.GetSpell()) {
            // Spell key names go into the entry name as stored, without the lower-casing and '_'
            // that item and material names receive.
            keys.entry = "spell " + std::string(KeyNameOf(PrototypeOf(item.GetSpell())));
            keys.labelKey = "item_spell";
        }
        break;
    case CItem::kQuest:
        keys.entry = "questitem " + prototypeName;
        keys.labelKey = "item_quest";
        break;
    case CItem::kLoot: {
        const auto* loot = dynamic_cast<const CItemLoot*>(&item);
        if (!loot) break;
        const int32_t index = loot->taughtIndex;
        if (loot->category == CLootPrototype::kGoods) {
            keys.entry = "litem " + prototypeName;
            keys.labelKey = "item_loot";
        } else if (loot->category == CLootPrototype::kMaterial) {
            const CItemMaterial* taught = At(items.Materials(), index);
            keys.entry =
                "material " + canonical(taught ? std::string_view(taught->name) : std::string_view());
            keys.labelKey = "item_material";
        } else if (loot->category == CLootPrototype::kInstruction) {
            switch (loot->subtype) {
            case 0:
                keys.entry = "instr " + canonical(NameOf(At(items.Weapons(), index)));
                keys.labelKey = "item_weapon_shape";
                break;
            case 1: {
                const CArmorPrototype* armor = At(items.Armor(), index);
                keys.entry = "instr " + canonical(NameOf(armor));
                keys.labelKey = armor && IsUpperArmorType(armor->type) ? "item_armor_shape_upper"
                                                                       : "item_armor_shape_lower";
                break;
            }
            case 2:
                keys.entry = "instr " + canonical(NameOf(At(items.QuickItems(), index)));
                keys.labelKey = "item_wand_shape";
                break;
            case 3: {
                const CSpellPrototype* prototype =
                    index < 0 ? nullptr : spells.GetPrototype(static_cast<size_t>(index));
                keys.entry = "spell " + std::string(KeyNameOf(prototype));
                keys.labelKey = "item_prototype";
                break;
            }
            case 4: {
                // Rune numbers count from 1; the index is the rune's position.
                const CSpellRune* rune = index < 0 ? nullptr : spells.GetRune(static_cast<size_t>(index) + 1);
                keys.entry = "modifier " + std::string(rune ? rune->GetCode() : std::string_view());
                keys.labelKey = "item_modifier";
                break;
            }
            default:
                break;
            }
        }
        break;
    }
    default:
        break;
    }

    // Reading the name with advance puts the cursor on the second line, past comment lines, so the
    // description starts there and runs to the next '#'. Its line ends are kept, unlike in
    // GetString.
    if (!keys.entry.empty() && OpenEntry(keys.entry) && ReadLine(name, true)) ReadText(description, true);
    CloseEntry();
    if (keys.addsSpell) {
        std::string spellName;
        // This opens another entry on the shared cursor, so it must come after the description has
        // been read.
        if (!ReadFirstLine("spell " + std::string(KeyNameOf(keys.addedSpell)), spellName))
            spellName = "Unknown";
        name += ": ";
        name += spellName;
    }
    if (!keys.labelKey.empty()) GetString(keys.labelKey, label);
    return true;
}

bool CTextManager::FormatItemName(const CItem& item, std::string& text) {
    std::string name;
    std::string description;
    std::string label;
    DescribeItem(item, name, description, label);
    const bool single = item.count < 2;
    std::string format;
    // If the format entry is missing, GetString supplies the key itself, and "format_item1" is
    // then used as the format text.
    GetString(single ? "format_item1" : "format_item2", format);
    if (single) {
        const CFormatArg args[] = {label, name};
        FormatChecked(text, format, args);
    } else {
        const CFormatArg args[] = {label, name, item.count};
        FormatChecked(text, format, args);
    }
    return true;
}

std::map<int32_t, std::string> ReadPersonNames(CTextManager& texts) {
    std::map<int32_t, std::string> names;
    CStringArray entries;
    texts.ListEntries(entries, "pers *");
    for (const std::string& entry : entries) {
        // The length test keeps substr(5) below within the string, since a start past the end
        // would throw. Entries that are missing or empty add no name.
        if (entry.size() < 5 || !texts.OpenEntry(entry)) continue;
        std::string line;
        texts.ReadLine(line, false);
        texts.CloseEntry();
        // Cuts off the five characters of "pers ". If two entries give the same id, the later one
        // replaces the earlier.
        names[NameToObjectId(std::string_view(entry).substr(5))] = line;
    }
    return names;
}
