#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/BaseObject.h"
#include "core/Strings.h"

class CMappedResource;

// The text store: named text entries in text archives (.res), searched in the order
// the archives were added, and a read position inside the one current entry.
// Entry text is made of lines (ended by a line feed; a carriage return ends a
// line's content), words (split at blanks and tabs), section headers (a first word
// beginning with '#') and comment lines (a first word beginning with "##").
// This holds the entry reading that the zone list needs; text lookup by key,
// listings and item texts join it with the rest of the interface.
class CTextManager : public CBaseObject {
public:
    static constexpr int kClassId = 42;

    CTextManager();
    ~CTextManager() override;

    int Create() override;
    // Closes every archive.
    void Destroy() override;
    const char* GetClassName() const override { return "CTextManager"; }
    int GetClassId() const override { return kClassId; }

    // Adds an archive at the end of the search order; a path already listed (byte for
    // byte) is kept once. False when the archive does not open (it stays listed and
    // answers no entry).
    bool AddArchive(std::string_view path);
    void RemoveArchive(std::string_view path);
    size_t GetArchiveCount() const { return m_archives.size(); }
    bool HasEntry(std::string_view name);

    // Makes the first archive's entry of that name current; true when found and not
    // empty. The position is at its start.
    bool OpenEntry(std::string_view name);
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
    // Moves to the start of the next section header line at or after the position.
    bool FindSection();

private:
    struct SArchive {
        std::string name;
        std::unique_ptr<CMappedResource> archive;
    };

    bool AtEnd() const { return !m_start || m_position >= m_size; }

    std::vector<SArchive> m_archives;
    const char* m_start = nullptr;
    size_t m_position = 0;
    size_t m_size = 0;
};
