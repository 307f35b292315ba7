#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/BaseObject.h"
#include "core/Strings.h"

class CItem;
class CMappedResource;

// A zero-terminated text the store made; CTextManager::FreeText gives it back.
struct STextBufferDeleter {
    void operator()(char* text) const;
};
using CTextBuffer = std::unique_ptr<char, STextBufferDeleter>;

// The text store: named text entries in text archives (.res), searched in the order
// the archives were added, and a read position inside the one current entry.
// Entry text is made of lines (ended by a line feed; a carriage return ends a
// line's content), words (split at blanks and tabs), section headers (a first word
// beginning with '#') and comment lines (a first word beginning with "##").
// Entries are text of a code page that may have two-byte characters: every scan
// moves by whole characters, so a trail byte never counts as a blank, a line end or
// a '#'. The code page comes from the "Font CharSet" setting; no process locale is set.
class CTextManager : public CBaseObject {
public:
    static constexpr int kClassId = 42;

    CTextManager();
    ~CTextManager() override;

    // Takes the code page from the "Font CharSet" setting.
    int Create() override;
    // Closes every archive.
    void Destroy() override;
    // Closes and deletes every archive, as Destroy does.
    void CloseArchives();
    const char* GetClassName() const override { return "CTextManager"; }
    int GetClassId() const override { return kClassId; }

    // Adds an archive at the end of the search order; a path already listed (byte for
    // byte) is kept once. False when the archive does not open (it stays listed and
    // answers no entry).
    bool AddArchive(std::string_view path);
    void RemoveArchive(std::string_view path);
    size_t GetArchiveCount() const { return m_archives.size(); }
    bool HasEntry(std::string_view name);
    // Hands an entry block back to the first archive that gave it out (the current
    // entry is forgotten first when it lies in that block); false when none did.
    bool ReleaseEntryData(const void* data);
    // An entry of UTF-16 text after its byte-order mark (either order), in the store's
    // code page (a character it lacks becomes '?'). Null when the entry is missing,
    // empty, or not whole UTF-16 text (told on standard error).
    CTextBuffer ReadWideEntry(std::string_view name);
    // Gives back a text ReadWideEntry made; null is passed over.
    static void FreeText(char* text);
    // The names of the entries matching the pattern ('*' and '?', without case), archive
    // by archive in search order.
    void ListEntries(CStringArray& names, std::string_view pattern) const;

    // The code page of the entries' text (1252 has no two-byte characters).
    int GetCodePage() const { return m_codePage; }
    void SetCodePage(int codePage) { m_codePage = codePage; }

    // Makes the first archive's entry of that name current; true when found and not
    // empty. The position is at its start.
    [[nodiscard]] bool OpenEntry(std::string_view name);
    bool CloseEntry();
    // The current entry's bytes (empty when none is open).
    std::string_view GetEntryText() const {
        return m_start ? std::string_view(m_start, m_size) : std::string_view();
    }

    // The first word at the position, without moving; false at the end.
    bool PeekWord(std::string& word) const;
    // Past the next line feed; false when there is none (the position is then at the end).
    bool SkipLine();
    // Past the next line feed and the comment lines after it; false at the end.
    bool SkipToNextLine();
    // The words of the line at the position; with advance, then as SkipToNextLine.
    // False (and no words) at the end; true also for a line without words.
    bool ReadWords(CStringArray& words, bool advance);
    // The line at the position up to its carriage return or line feed; with advance,
    // then as SkipToNextLine. False (and empty) at the end.
    bool ReadLine(std::string& line, bool advance);
    // Moves to the start of the next section header line at or after the position.
    [[nodiscard]] bool FindSection();
    // Moves to the start of the next line the key matches. A one-word key matches a
    // first word equal to it, case counting; a key of several words (split at blanks)
    // matches a line whose first words, lower-cased, equal them one by one. A line that
    // does not match is passed with the comment lines after it.
    [[nodiscard]] bool FindSection(std::string_view key);
    // The text from the position up to the next '#' (not taken) or the end; with
    // advance the position is left on that '#'. False (and empty) at the end.
    bool ReadText(std::string& text, bool advance);

    // The text of a key: the body of the entry "string " + key without the line ends
    // at its end. A missing or empty entry yields the key itself and false. Leaves no
    // current entry.
    bool GetString(std::string_view key, std::string& text);

    // The display name, description and kind label of an item from the entry its
    // database names build (name and description stay empty without it; the label is
    // the label key's text, or the key itself). Leaves no current entry; true.
    bool DescribeItem(const CItem& item, std::string& name, std::string& description, std::string& label);
    // Label and name (and the count from 2 up) filled into "format_item1" or
    // "format_item2"; leaves no current entry; true.
    bool FormatItemName(const CItem& item, std::string& text);

private:
    struct SArchive {
        std::string name;
        std::unique_ptr<CMappedResource> archive;
    };

    bool AtEnd() const { return !m_start || m_position >= m_size; }
    std::string_view Text() const { return {m_start, m_size}; }
    // The position after the character at the position (the end at most).
    size_t NextChar(size_t position) const;
    // The position of the first of the bytes at or after the position, or the size.
    size_t FindChar(size_t position, std::string_view bytes) const;
    // 'A'..'Z' lowered, trail bytes of two-byte characters untouched.
    std::string Lower(std::string_view text) const;
    bool MatchesKey(const CStringArray& keyWords, std::string_view key);
    // The first line of an entry, or nothing when it is missing or empty.
    [[nodiscard]] bool ReadFirstLine(std::string_view entryName, std::string& line);

    std::vector<SArchive> m_archives;
    const char* m_start = nullptr;
    size_t m_position = 0;
    size_t m_size = 0;
    int m_codePage = 1252;
};

// The display names of the "pers <name>" entries (their first line), keyed by the object
// id the name gives.
std::map<int32_t, std::string> ReadPersonNames(CTextManager& texts);
