#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Windows code page 1252, the single-byte encoding of the game's texts and typed
// characters, converted to and from Unicode.
namespace platform {

// The Unicode code point of a code-page byte. The five bytes the code page leaves
// unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the control characters of the
// same value, so every byte survives a round trip.
char32_t Cp1252ToUnicode(uint8_t byte);

// The byte of a code point, or nothing when the code page has no such character.
std::optional<uint8_t> UnicodeToCp1252(char32_t codePoint);

std::string Cp1252ToUtf8(std::string_view text);

// Characters the code page lacks, and malformed UTF-8 sequences, become the
// replacement byte.
std::string Utf8ToCp1252(std::string_view text, char replacement = '?');

// Decodes one UTF-8 sequence at the front of the text and removes it from the text.
// Answers nothing (after removing one byte) for a malformed or overlong sequence,
// a surrogate or a value above U+10FFFF.
std::optional<char32_t> TakeUtf8CodePoint(std::string_view& text);

// The Windows code page a "Font CharSet" name selects, compared without case:
// "japanese" 932, "chinese" or "chinese-simplified" 936, "korean" 949,
// "chinese-traditional" 950; a name ending in "." and a number of those four names
// that code page. "english" and every other name select 1252.
int CodePageOfCharSet(std::string_view charSetName);

// Whether the byte opens a two-byte character in the code page (the standard lead
// ranges of 932, 936, 949 and 950); never for 1252 or an unknown code page.
bool IsLeadByte(int codePage, uint8_t byte);

// The length of the character at the position: 2 for a lead byte with a byte after
// it, else 1 (a lead byte at the end stands alone). 0 at or past the end.
size_t CharLengthAt(int codePage, std::string_view text, size_t position);

// The code points in the bytes of the code page (1252 or one of the two-byte pages of
// CodePageOfCharSet); a character the code page lacks becomes the replacement byte.
std::string EncodeInCodePage(int codePage, std::u32string_view text, char replacement = '?');

// Case folding of 'A'..'Z' only, the way the data's names are compared; other
// bytes (including the code page's own letters) stay as they are.
constexpr char ToLowerAZ(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
// The text with every character passed through ToLowerAZ.
inline std::string LowerAZ(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = ToLowerAZ(c);
    return lower;
}
// Equal lengths and bytes equal after ToLowerAZ.
constexpr bool EqualsNoCaseAZ(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ToLowerAZ(a[i]) != ToLowerAZ(b[i])) return false;
    return true;
}

} // namespace platform
