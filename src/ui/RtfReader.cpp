/*
 * Turns the bytes of a rich text into a CRtfDocument of paragraphs, runs and font and colour
 * tables, and answers which face a font number is drawn with. ReadRtf picks one of two paths
 * through the parser: the RTF loop for text that begins like RTF, or a line-by-line reading as
 * plain text. The loop keeps a stack of group states; an opening brace copies the top one and a
 * closing brace drops it, so formats end with their group. Control words change the top state or
 * add characters, and text bytes go to the body, a table or nowhere by its destination. Body bytes
 * gather in one open paragraph, which EndParagraph moves into the document.
 */
#include "ui/RtfReader.h"

#include <algorithm>
#include <array>
#include <optional>

#include "platform/CodePage.h"

namespace {

// Folds the letters A to Z alone, whatever the locale; other bytes must match exactly.
bool RtfEqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool RtfIsLetter(uint8_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool RtfIsDigit(uint8_t c) {
    return c >= '0' && c <= '9';
}

// Answers 0 to 15, or -1 for a byte that is no hex digit; the caller must test the sign before
// combining two digits.
int RtfHexValue(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Groups whose text is not part of the document.
constexpr std::array<std::string_view, 28> kRtfSkippedDestinations = {"stylesheet",   "info",
                                                                      "pict",         "object",
                                                                      "header",       "headerl",
                                                                      "headerr",      "headerf",
                                                                      "footer",       "footerl",
                                                                      "footerr",      "footerf",
                                                                      "footnote",     "fldinst",
                                                                      "listtable",    "listoverridetable",
                                                                      "revtbl",       "rsidtbl",
                                                                      "generator",    "filetbl",
                                                                      "themedata",    "colorschememapping",
                                                                      "latentstyles", "datastore",
                                                                      "xmlnstbl",     "pgdsctbl",
                                                                      "xe",           "tc"};

// Named characters of the code page.
struct SRtfNamedChar {
    std::string_view word;
    char byte;
};
// The bytes are code page 1252 (0x97 is the em dash). The two wide blanks have no byte there and
// become plain ones.
constexpr std::array<SRtfNamedChar, 9> kRtfNamedChars = {{{"emdash", '\x97'},
                                                          {"endash", '\x96'},
                                                          {"bullet", '\x95'},
                                                          {"lquote", '\x91'},
                                                          {"rquote", '\x92'},
                                                          {"ldblquote", '\x93'},
                                                          {"rdblquote", '\x94'},
                                                          {"emspace", ' '},
                                                          {"enspace", ' '}}};

// Decides where Text sends a byte. Once a group is at kSkip, Word returns before it can change the
// destination, so skipping ends with that group's closing brace.
enum class ERtfDestination : uint8_t { kBody, kFontTable, kColourTable, kSkip };

// What a group carries: the destination its text goes to, the formats and the count
// of fallback characters after "\u".
struct SRtfState {
    ERtfDestination destination = ERtfDestination::kBody;
    SRtfCharFormat format;
    ERtfAlign align = ERtfAlign::kLeft;
    int32_t unicodeSkip = 1;
};

// Reads one text into one document. It holds a view of the bytes and a reference to the document,
// so both must outlive it.
class CRtfParser {
public:
    CRtfParser(std::span<const uint8_t> bytes, CRtfDocument& document)
        : m_bytes(bytes), m_document(document) {}

    void Parse();
    void ParsePlain();

private:
    bool AtEnd() const { return m_at >= m_bytes.size(); }
    // Needs AtEnd() to be false: there is no bounds check here.
    uint8_t Peek() const { return m_bytes[m_at]; }
    // Needs an open group. Parse skips bytes outside the outer group and ParsePlain pushes a state
    // first, so text and words find one.
    SRtfState& State() { return m_stack.back(); }

    void ControlWord();
    void ControlSymbol(uint8_t symbol);
    void Word(std::string_view word, bool hasNumber, int32_t number);
    // A text byte of the current destination.
    void Text(char byte);
    void BodyText(char byte);
    void EndParagraph(bool mark);
    // Skips fallback characters after "\u"; true when the byte was one of them.
    bool SkipFallback();

    std::span<const uint8_t> m_bytes;
    size_t m_at = 0;
    CRtfDocument& m_document;
    std::vector<SRtfState> m_stack;
    // The open paragraph. It reaches the document through EndParagraph, so a path that stops
    // reading must still call that.
    SRtfParagraph m_paragraph;
    int32_t m_fallbackLeft = 0;
    // Font table entry being read.
    int32_t m_fontNumber = 0;
    // Gathers the name byte by byte until a ';' or the end of the group stores it.
    std::string m_fontName;
    // Colour table entry being read.
    std::array<int32_t, 3> m_colour{};
    bool m_colourSet = false;
};

void CRtfParser::Parse() {
    // The depth limit keeps the stack within this reserve, so it does not reallocate while
    // parsing.
    m_stack.reserve(kRtfMaxDepth + 1);
    while (!AtEnd()) {
        const uint8_t c = m_bytes[m_at++];
        if (c == '{') {
            if (m_stack.size() >= static_cast<size_t>(kRtfMaxDepth)) break; // too deep: keep what was read
            // The new group starts with a copy of the formats around it; changes made inside are
            // lost at its closing brace.
            m_stack.push_back(m_stack.empty() ? SRtfState{} : State());
            // A group beginning with "\*" is an optional destination: skipped.
            if (m_at + 1 < m_bytes.size() && m_bytes[m_at] == '\\' && m_bytes[m_at + 1] == '*') {
                // The mark sits in the new group's own state, so the text after that group is read
                // as before.
                State().destination = ERtfDestination::kSkip;
                m_at += 2;
            }
            // A brace ends the run of fallback characters, even when fewer than announced were
            // seen.
            m_fallbackLeft = 0;
        } else if (c == '}') {
            if (m_stack.empty()) break;
            // A font-table entry may end with its group instead of a ';'.
            if (State().destination == ERtfDestination::kFontTable && !m_fontName.empty()) Text(';');
            // The last paragraph takes its alignment from the outer group.
            if (m_stack.size() == 1) EndParagraph(false);
            // Popped after EndParagraph, which reads the top state and does nothing on an empty
            // stack.
            m_stack.pop_back();
            m_fallbackLeft = 0;
            if (m_stack.empty()) {
                m_document.complete = true;
                break; // the document's outer group is closed
            }
        } else if (m_stack.empty()) {
            // Passes over the blanks that RtfStartsLikeRtf allows before the first brace.
            continue; // nothing outside the outer group
        } else if (c == '\\') {
            if (AtEnd()) break;
            const uint8_t next = Peek();
            if (RtfIsLetter(next))
                ControlWord();
            else
                ControlSymbol(m_bytes[m_at++]);
        } else if (c == '\r' || c == '\n') {
            // Raw line ends are not text in RTF, and they do not use up a fallback character
            // either.
            continue;
        } else if (!SkipFallback()) {
            Text(static_cast<char>(c));
        }
    }
    // Keeps the unfinished paragraph when the loop stopped early. After a normal close the stack
    // is empty and this does nothing.
    EndParagraph(false);
}

// Reads the bytes as lines: "a\r\nb" gives a paragraph "a" with a mark and "b" without one, three
// characters in all. A final line end adds no empty paragraph after it.
void CRtfParser::ParsePlain() {
    // BodyText and EndParagraph need a state to take the format and alignment from.
    m_stack.push_back(SRtfState{});
    for (const uint8_t c : m_bytes) {
        if (c == '\n')
            EndParagraph(true);
        else if (c != '\r')
            BodyText(static_cast<char>(c));
    }
    EndParagraph(false);
    m_document.complete = false;
}

// Reads letters, an optional signed number and one blank, then hands them to Word. "\fs24 x" gives
// the word "fs" and the number 24 and leaves "x" as text.
void CRtfParser::ControlWord() {
    const size_t start = m_at;
    while (!AtEnd() && RtfIsLetter(Peek())) ++m_at;
    std::string_view word(reinterpret_cast<const char*>(m_bytes.data()) + start, m_at - start);
    const bool tooLong = word.size() > static_cast<size_t>(kRtfMaxWordLength);
    bool negative = false;
    // A '-' is a sign when a digit follows it; otherwise it stays in the text, so "\b-x" draws
    // "-x".
    if (!AtEnd() && Peek() == '-' && m_at + 1 < m_bytes.size() && RtfIsDigit(m_bytes[m_at + 1])) {
        negative = true;
        ++m_at;
    }
    bool hasNumber = false;
    int64_t number = 0;
    int digits = 0;
    while (!AtEnd() && RtfIsDigit(Peek())) {
        // Digits past the limit are passed over but not added. Ten digits fit in 64 bits, and the
        // clamp below brings the value into 32.
        if (digits < kRtfMaxDigits) number = number * 10 + (Peek() - '0');
        ++digits;
        ++m_at;
        hasNumber = true;
    }
    if (negative) number = -number;
    number = std::clamp<int64_t>(number, INT32_MIN, INT32_MAX);
    // One blank after the word belongs to it.
    if (!AtEnd() && Peek() == ' ') ++m_at;
    // Dropped after its number and blank are consumed, so that these do not show up as text.
    if (tooLong) return;
    if (SkipFallback()) return;
    Word(word, hasNumber, static_cast<int32_t>(number));
}

// Handles a backslash followed by something other than a letter. The symbol is already consumed,
// so m_at stands on the byte after it.
void CRtfParser::ControlSymbol(uint8_t symbol) {
    switch (symbol) {
    case '\'': {
        if (m_at + 2 > m_bytes.size()) {
            m_at = m_bytes.size(); // cut short by the end of the text
            return;
        }
        const int high = RtfHexValue(m_bytes[m_at]);
        const int low = RtfHexValue(m_bytes[m_at + 1]);
        // The position is left alone, so the two bytes are read again as ordinary input: "\'zz"
        // draws "zz".
        if (high < 0 || low < 0) return; // not two hex digits: the escape alone is dropped
        m_at += 2;
        if (SkipFallback()) return;
        // "\'e9" gives 14 * 16 + 9 = 233, the byte 0xE9.
        const uint8_t byte = static_cast<uint8_t>(high * 16 + low);
        // Of the bytes below 0x20 the tab alone passes. The others are dropped, so an escape
        // cannot put kRtfLineBreak into the text.
        if (byte == '\t')
            Text(kRtfTab);
        else if (byte >= 0x20)
            Text(static_cast<char>(byte));
        return;
    }
    case '\\':
    case '{':
    case '}':
        if (!SkipFallback()) Text(static_cast<char>(symbol));
        return;
    case '~':
        if (!SkipFallback()) Text('\xA0');
        return;
    case '_':
        if (!SkipFallback()) Text('-');
        return;
    case '\r':
    case '\n':
        // A backslash before a line end is a paragraph mark.
        Word("par", false, 0);
        return;
    case '\t':
        Word("tab", false, 0);
        return;
    default:
        return; // "\-", "\*" out of place, "\|", "\:" and others: nothing drawn
    }
}

bool CRtfParser::SkipFallback() {
    if (m_fallbackLeft <= 0) return false;
    --m_fallbackLeft;
    return true;
}

// Applies a control word. The order of the tests matters: "\bin" first, then skipped groups, then
// the tables, and the body's formats last, because "\f" means one thing in the font table and
// another in the body.
void CRtfParser::Word(std::string_view word, bool hasNumber, int32_t number) {
    SRtfState& state = State();
    // A word without a number switches its property on: "\b" is 1 and "\b0" is 0.
    const int32_t value = hasNumber ? number : 1;
    SRtfCharFormat& format = state.format;
    // Tested before the skipped groups, because binary data can sit inside one ("\pict") and its
    // bytes may look like braces.
    if (word == "bin") {
        // Binary data follows: skipped whole.
        const size_t count = hasNumber && number > 0 ? static_cast<size_t>(number) : 0;
        // Held to what is left, so a count that is too large ends the text instead of moving past
        // it.
        m_at += std::min(count, m_bytes.size() - m_at);
        return;
    }
    if (state.destination == ERtfDestination::kSkip) return;
    for (std::string_view skipped : kRtfSkippedDestinations)
        if (word == skipped) {
            state.destination = ERtfDestination::kSkip;
            return;
        }
    if (word == "fonttbl") {
        state.destination = ERtfDestination::kFontTable;
        m_fontName.clear();
        return;
    }
    if (word == "colortbl") {
        state.destination = ERtfDestination::kColourTable;
        m_colour = {};
        m_colourSet = false;
        return;
    }
    if (state.destination == ERtfDestination::kFontTable) {
        if (word == "f") m_fontNumber = value;
        // Other words inside the table are ignored, so they cannot change the body's format.
        return;
    }
    if (state.destination == ERtfDestination::kColourTable) {
        const int32_t component = std::clamp(value, 0, 255);
        if (word == "red") m_colour[0] = component, m_colourSet = true;
        if (word == "green") m_colour[1] = component, m_colourSet = true;
        if (word == "blue") m_colour[2] = component, m_colourSet = true;
        return;
    }
    if (word == "deff") {
        // FontName looks this up when it is asked, so "\deff" may stand before the font table.
        m_document.defaultFont = value;
    } else if (word == "par") {
        EndParagraph(true);
    } else if (word == "line") {
        BodyText(kRtfLineBreak);
    } else if (word == "tab") {
        BodyText(kRtfTab);
    } else if (word == "b") {
        format.bold = value != 0;
    } else if (word == "i") {
        format.italic = value != 0;
    } else if (word == "ul") {
        format.underline = value != 0;
    } else if (word == "ulnone") {
        format.underline = false;
    } else if (word == "plain") {
        // Resets the character format and leaves the alignment; "\pard" below does the reverse.
        format = SRtfCharFormat{};
    } else if (word == "fs") {
        // A missing, zero or negative size gives the default 24; "\fs1" becomes 2 and "\fs900"
        // becomes 400.
        format.halfPoints = hasNumber && number > 0 ? std::clamp(number, kRtfMinHalfPoints, kRtfMaxHalfPoints)
                                                    : kRtfDefaultHalfPoints;
    } else if (word == "cf") {
        // The colour is looked up now and stored as a value, so the colour table must come before
        // the text that uses it. An index outside the table gives black.
        const int32_t index = hasNumber ? number : 0;
        format.colour = index >= 0 && static_cast<size_t>(index) < m_document.colours.size()
                            ? m_document.colours[static_cast<size_t>(index)]
                            : 0;
    } else if (word == "f") {
        // Negative numbers become 0, since -1 in a format stands for the default font.
        format.font = hasNumber ? std::max(number, 0) : 0;
    } else if (word == "ql") {
        state.align = ERtfAlign::kLeft;
    } else if (word == "qc") {
        state.align = ERtfAlign::kCenter;
    } else if (word == "qr") {
        state.align = ERtfAlign::kRight;
    } else if (word == "pard") {
        state.align = ERtfAlign::kLeft;
    } else if (word == "uc") {
        state.unicodeSkip = std::clamp(value, 0, 8);
    } else if (word == "u" && hasNumber) {
        // A signed 16-bit code point; the fallback characters after it are skipped.
        const char32_t codePoint = static_cast<char32_t>(number < 0 ? number + 65536 : number);
        const std::optional<uint8_t> byte = platform::UnicodeToCp1252(codePoint);
        // Characters without a usable byte in the code page are drawn as '?'.
        BodyText(byte && *byte >= 0x20 ? static_cast<char>(*byte) : '?');
        m_fallbackLeft = state.unicodeSkip;
    } else {
        for (const SRtfNamedChar& named : kRtfNamedChars)
            if (word == named.word) BodyText(named.byte);
    }
}

void CRtfParser::Text(char byte) {
    switch (State().destination) {
    case ERtfDestination::kBody:
        BodyText(byte);
        return;
    case ERtfDestination::kFontTable:
        if (byte == ';') {
            // The table stops growing at 256 entries; later ones are dropped.
            if (m_document.fonts.size() < 256) m_document.fonts.push_back({m_fontNumber, m_fontName});
            m_fontName.clear();
        } else if (m_fontName.size() < 64) {
            m_fontName.push_back(byte);
        }
        return;
    case ERtfDestination::kColourTable:
        if (byte == ';') {
            // Red lies in the lowest byte: red 255, green 128, blue 0 gives 0x000080FF. An entry
            // with no component, such as the one before the first ';' of many tables, is 0.
            const uint32_t value = m_colourSet ? static_cast<uint32_t>(m_colour[0]) |
                                                     static_cast<uint32_t>(m_colour[1]) << 8 |
                                                     static_cast<uint32_t>(m_colour[2]) << 16
                                               : 0;
            if (m_document.colours.size() < 256) m_document.colours.push_back(value);
            m_colour = {};
            m_colourSet = false;
        }
        return;
    case ERtfDestination::kSkip:
        return;
    }
}

void CRtfParser::BodyText(char byte) {
    if (State().destination != ERtfDestination::kBody) return;
    if (m_document.characters >= INT32_MAX - 1) return;
    const SRtfCharFormat& format = State().format;
    std::vector<SRtfRun>& runs = m_paragraph.runs;
    // Compares with the last run, so a format that is changed and changed back with no text
    // between leaves the run unbroken.
    if (runs.empty() || !(runs.back().format == format)) {
        if (runs.empty()) m_paragraph.firstChar = m_document.characters;
        runs.push_back({format, {}, m_document.characters});
    }
    runs.back().text.push_back(byte);
    ++m_document.characters;
}

// Closes the open paragraph. With a mark, an empty paragraph is kept as a blank line; without one,
// nothing is added unless there is text.
void CRtfParser::EndParagraph(bool mark) {
    if ((!mark && m_paragraph.runs.empty()) || m_stack.empty()) return;
    if (mark && State().destination != ERtfDestination::kBody) return;
    if (m_paragraph.runs.empty()) m_paragraph.firstChar = m_document.characters;
    m_paragraph.align = State().align;
    m_paragraph.markFormat = State().format;
    m_paragraph.hasMark = mark;
    // Counted after firstChar is set, so the mark's index follows the last byte of the runs.
    if (mark) ++m_document.characters;
    m_document.paragraphs.push_back(std::move(m_paragraph));
    m_paragraph = SRtfParagraph{};
}

bool RtfStartsLikeRtf(std::span<const uint8_t> bytes) {
    constexpr std::string_view kStart = "{\\rtf";
    size_t at = 0;
    while (at < bytes.size() &&
           (bytes[at] == ' ' || bytes[at] == '\r' || bytes[at] == '\n' || bytes[at] == '\t'))
        ++at;
    if (bytes.size() - at < kStart.size()) return false;
    return std::equal(kStart.begin(), kStart.end(), bytes.begin() + static_cast<ptrdiff_t>(at));
}

} // namespace

// Answers a view of a literal, so the result stays valid after the name is gone.
std::string_view ResolveRtfFace(std::string_view name) {
    for (std::string_view face : {"Times New Roman", "Courier New", "Arial"})
        if (RtfEqualsNoCase(name, face)) return face;
    return "Times New Roman";
}

// The first entry wins when a number occurs twice. The view points into the font table and lasts
// until that changes.
std::string_view CRtfDocument::FontName(int32_t number) const {
    const int32_t wanted = number < 0 ? defaultFont : number;
    for (const SRtfFont& font : fonts)
        if (font.number == wanted) return font.name;
    return {};
}

// Tries the number, then the default font, then falls to "Times New Roman" through ResolveRtfFace.
// A table name " arial " gives "Arial".
std::string_view CRtfDocument::FaceName(int32_t number) const {
    std::string_view name = FontName(number);
    if (name.empty() && number >= 0) name = FontName(-1);
    // Blanks around the name are not part of it.
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    return ResolveRtfFace(name);
}

// Its length equals the character count, so positions from the layout can index it.
std::string CRtfDocument::PlainText() const {
    std::string text;
    for (const SRtfParagraph& paragraph : paragraphs) {
        for (const SRtfRun& run : paragraph.runs) text += run.text;
        if (paragraph.hasMark) text.push_back('\n');
    }
    return text;
}

// The document copies what it keeps, so the bytes may go once this returns.
CRtfDocument ReadRtf(std::span<const uint8_t> bytes) {
    CRtfDocument document;
    CRtfParser parser(bytes, document);
    if (RtfStartsLikeRtf(bytes))
        parser.Parse();
    else
        parser.ParsePlain();
    return document;
}

CRtfDocument ReadRtf(std::string_view text) {
    return ReadRtf(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}
