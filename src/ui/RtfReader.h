#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A reader of the subset of RTF that the interface's rich text uses: "\rtf1", the font
// and colour tables, "\par", "\line", "\tab", "\b", "\i", "\ul", "\plain", "\fs", "\cf",
// "\f", "\ql", "\qc", "\qr", "\pard", "\'hh", "\u" and the escaped '{', '}' and '\'.
// Other control words, "{\*...}" groups and groups of non-text destinations (style
// sheet, document information, pictures, headers and the like) are skipped.
//
// The text comes from data files, so the reader is bounded: groups nest at most
// kRtfMaxDepth deep, a control word has at most kRtfMaxWordLength letters (longer ones
// are skipped), its number at most kRtfMaxDigits digits, and the sizes are held to a
// sane range. A malformed text keeps what was read up to the fault; nothing in it is
// fatal. Bytes that do not begin with "{\rtf" are taken as plain text.
inline constexpr int32_t kRtfMaxDepth = 64;
inline constexpr int32_t kRtfMaxWordLength = 32;
inline constexpr int32_t kRtfMaxDigits = 10;
// Font sizes in half points ("\fs24" is 12 points, the default).
inline constexpr int32_t kRtfDefaultHalfPoints = 24;
inline constexpr int32_t kRtfMinHalfPoints = 2;
inline constexpr int32_t kRtfMaxHalfPoints = 400;
// Bytes of the text for a tab and a line break inside a paragraph.
inline constexpr char kRtfTab = '\t';
inline constexpr char kRtfLineBreak = '\v';

enum class ERtfAlign : uint8_t { kLeft, kCenter, kRight };

struct SRtfCharFormat {
    int32_t font = -1; // the font number of "\f"; -1 the document's default font
    int32_t halfPoints = kRtfDefaultHalfPoints;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    uint32_t colour = 0; // GDI colour value 0x00BBGGRR; "\cf0" (automatic) is black
    bool operator==(const SRtfCharFormat&) const = default;
};

// Code-page 1252 bytes in one format; kRtfTab and kRtfLineBreak stand for "\tab" and
// "\line". Every byte is one character of the text.
struct SRtfRun {
    SRtfCharFormat format;
    std::string text;
    int32_t firstChar = 0;
};

// A paragraph: its runs, the alignment in force at its end, and whether a "\par" ended
// it (the mark is one more character after the runs).
struct SRtfParagraph {
    ERtfAlign align = ERtfAlign::kLeft;
    std::vector<SRtfRun> runs;
    SRtfCharFormat markFormat; // the format at the mark: the height of an empty paragraph
    int32_t firstChar = 0;
    bool hasMark = false;
};

struct SRtfFont {
    int32_t number = 0;
    std::string name;
};

class CRtfDocument {
public:
    std::vector<SRtfFont> fonts;
    std::vector<uint32_t> colours; // GDI colour values; entry 0 is usually automatic
    std::vector<SRtfParagraph> paragraphs;
    int32_t defaultFont = 0; // "\deff"
    // Characters of the text: its bytes and paragraph marks.
    int32_t characters = 0;
    // False when the text ended before the closing brace of its outer group, nested too
    // deep or was not RTF.
    bool complete = false;

    // The font table's name of a font number ("\f"), -1 standing for the default font;
    // empty when the table has no such font.
    std::string_view FontName(int32_t number) const;
    // The face the text layer draws a font number with: "Times New Roman", "Courier
    // New" and "Arial" (without regard to case) as named, any other name "Times New
    // Roman".
    std::string_view FaceName(int32_t number) const;
    // The whole text as the layout counts it (marks as '\n'), for tests and tools.
    std::string PlainText() const;
};

CRtfDocument ReadRtf(std::span<const uint8_t> bytes);
CRtfDocument ReadRtf(std::string_view text);

// The face of a font-table name as the interface resolves font names (see FaceName).
std::string_view ResolveRtfFace(std::string_view name);
