/*
 * Turns the text of a briefing into a list of directive headers and hands them out one phrase at a
 * time. Read walks the entry once, keeps the headers Classify accepts and closes the entry again.
 * ReadStep then moves a position through that list, gathering show, hide, animation, camera and
 * lips settings until a phrase completes the step. Because Classify checks the word count, later
 * code can index the words it needs without testing.
 */
#include "ui/BriefingEntry.h"

#include <numbers>
#include <utility>

#include "core/IniFile.h"
#include "ui/TextManager.h"

namespace {

struct SBriefingHeaderName {
    std::string_view name;
    BriefingHeader kind;
    size_t minimumWords;
};

constexpr SBriefingHeaderName kBriefingHeaderNames[] = {
    {"#show", BriefingHeader::Show, 2},           {"#hide", BriefingHeader::Hide, 2},
    {"#animation", BriefingHeader::Animation, 2}, {"#camera", BriefingHeader::Camera, 2},
    {"#nolips", BriefingHeader::NoLips, 1},       {"#phrase", BriefingHeader::Phrase, 2},
};

// A "#camera" with this many words places the camera freely.
constexpr size_t kBriefingFreeCameraWords = 5;

float BriefingFloat(std::string_view text) {
    return static_cast<float>(ParseLeadingDouble(text));
}

} // namespace

int32_t SBriefingHeader::GetSlotIndex() const {
    // The slot is the third word and counts from 1 in the text, so "1" gives 0; a missing word,
    // zero or a negative number gives -1.
    if (words.size() < 3) return -1;
    const int64_t slot = ParseLeadingInt(words[2]);
    return slot < 1 ? -1 : static_cast<int32_t>(slot - 1);
}

bool CBriefingEntry::Classify(const CStringArray& words, BriefingHeader& kind) {
    if (words.empty()) return false;
    for (const SBriefingHeaderName& header : kBriefingHeaderNames) {
        if (!StringEqualsIgnoreCase(words[0], header.name)) continue;
        // A known directive with too few words is refused outright, which is what makes words[1]
        // valid for every stored kind except NoLips.
        if (words.size() < header.minimumWords) return false;
        kind = header.kind;
        return true;
    }
    return false;
}

void CBriefingEntry::Clear() {
    m_open = false;
    m_title.clear();
    m_headers.clear();
    m_next = 0;
}

bool CBriefingEntry::Read(CTextManager& texts, std::string_view briefingName) {
    Clear();
    std::string name(kEntryPrefix);
    name += briefingName;
    if (!texts.OpenEntry(name)) {
        // The entry is closed on the failed path as well as on the normal one.
        texts.CloseEntry();
        return false;
    }
    texts.ReadLine(m_title, false);
    // Every pass takes at least the header's line, so the walk ends with the entry.
    CStringArray words;
    while (texts.FindSection()) {
        texts.ReadWords(words, true);
        BriefingHeader kind;
        if (!Classify(words, kind)) continue;
        SBriefingHeader& header = m_headers.emplace_back();
        header.kind = kind;
        header.words = std::move(words);
        // The moved-from array is put back into a known empty state before the next pass reads
        // into it.
        words.clear();
        if (kind == BriefingHeader::Phrase) {
            // Entries end their lines with CR LF; the text box breaks lines at LF alone.
            texts.ReadText(header.text, true);
            RemoveCarriageReturns(header.text);
        }
    }
    texts.CloseEntry();
    m_open = true;
    return true;
}

CStringArray CBriefingEntry::GetShownNames() const {
    CStringArray names;
    for (const SBriefingHeader& header : m_headers)
        if (header.kind == BriefingHeader::Show) names.push_back(header.words[1]);
    return names;
}

bool CBriefingEntry::ReadStep(SBriefingStep& step) {
    // A fresh step drops the last phrase's camera, animation and lips, so settings never carry
    // over.
    step = SBriefingStep();
    while (m_next < m_headers.size()) {
        const SBriefingHeader& header = m_headers[m_next++];
        switch (header.kind) {
        case BriefingHeader::Show:
        case BriefingHeader::Hide:
            // The step holds pointers into m_headers, so it must not be used after the next Read
            // or Clear.
            step.objects.push_back(&header);
            break;
        case BriefingHeader::Animation:
            step.animation = ParseLeadingInt(header.words[1]);
            break;
        case BriefingHeader::Camera:
            step.camera = ParseLeadingInt(header.words[1]);
            if (header.words.size() >= kBriefingFreeCameraWords) {
                step.angles = true;
                // The text gives degrees: "90" becomes about 1.571 radians.
                step.angle = BriefingFloat(header.words[2]) * std::numbers::pi_v<float> / 180.0f;
                step.dist = BriefingFloat(header.words[3]);
                step.height = BriefingFloat(header.words[4]);
            }
            break;
        case BriefingHeader::NoLips:
            step.lips = false;
            break;
        case BriefingHeader::Phrase:
            step.phraseRead = true;
            step.speaker = header.words[1];
            step.voice = header.words.size() >= 3 ? ParseLeadingInt(header.words[2]) : 0;
            step.text = header.text;
            return true;
        }
    }
    return false;
}

bool CBriefingEntry::HasPhraseAhead() const {
    for (size_t i = m_next; i < m_headers.size(); ++i)
        if (m_headers[i].kind == BriefingHeader::Phrase) return true;
    return false;
}
