#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/Strings.h"

class CTextManager;

// The directive headers of a briefing entry that do something; every other header
// is passed over when the entry is read.
enum class BriefingHeader : int32_t {
    Show = 0,
    Hide = 1,
    Animation = 2,
    Camera = 3,
    NoLips = 4,
    Phrase = 5,
};

// One header as written (its words, the first being the directive) and, for a
// "#phrase", the text that follows it up to the next '#'.
struct SBriefingHeader {
    BriefingHeader kind = BriefingHeader::Show;
    CStringArray words;
    std::string text;

    // "#show": the picture slot counted from 0 (-1 without a slot word).
    int32_t GetSlotIndex() const;
    // "#hide": a third word makes a leaving person run.
    bool IsRun() const { return words.size() >= 3; }
};

// What the headers up to one phrase ask for: the phrase itself (when one was left),
// the person and picture changes to make first, in order, and the settings that hold
// for that phrase only.
struct SBriefingStep {
    bool phraseRead = false;
    bool lips = true;
    // "#camera" with a free placement: angle (radians), distance and height.
    bool angles = false;
    int32_t camera = -1;
    float angle = 0.0f;
    float dist = 0.0f;
    float height = 0.0f;
    int32_t animation = -1;
    std::string speaker;
    // Voice file number; below 1 the phrase has no voice.
    int32_t voice = 0;
    std::string text;
    // "#show" and "#hide" headers met on the way.
    std::vector<const SBriefingHeader*> objects;
};

// A briefing's text entry ("briefing " + name): its first line is the title, then
// directive headers, each "#phrase" followed by the phrase text. The entry is read
// whole when opened, so stepping through it does not depend on the text store's one
// current entry staying open between frames.
class CBriefingEntry {
public:
    static constexpr std::string_view kEntryPrefix = "briefing ";

    // Reads the entry of that briefing; false (and nothing held) when it is missing.
    [[nodiscard]] bool Read(CTextManager& texts, std::string_view briefingName);
    void Clear();
    bool IsOpen() const { return m_open; }

    const std::string& GetTitle() const { return m_title; }
    const std::vector<SBriefingHeader>& GetHeaders() const { return m_headers; }
    // The names of the "#show" headers in entry order (repeats kept).
    CStringArray GetShownNames() const;

    // Takes the headers from the position through the next "#phrase"; false when no
    // phrase was left (the step then holds what came after the last one).
    [[nodiscard]] bool ReadStep(SBriefingStep& step);
    // Whether a "#phrase" lies ahead of the position.
    bool HasPhraseAhead() const;
    void Rewind() { m_next = 0; }
    size_t GetPosition() const { return m_next; }

    // The header kind of a first word, by its name without regard to case; false for
    // a header that does nothing or has fewer words than it needs.
    static bool Classify(const CStringArray& words, BriefingHeader& kind);

private:
    bool m_open = false;
    std::string m_title;
    std::vector<SBriefingHeader> m_headers;
    size_t m_next = 0;
};
