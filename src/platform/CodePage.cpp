/*
 * Converts text between Unicode, UTF-8 and Windows code pages. Page 1252 works in both directions
 * from one table and a few range checks, while the double-byte pages are only encoded into,
 * through iconv. Utf8ToCp1252 takes its input apart with TakeUtf8CodePoint until the view is
 * empty, and Cp1252ToUtf8 builds its output with AppendUtf8. A character that cannot be encoded
 * costs one replacement byte and the conversion goes on behind it.
 */
#include "platform/CodePage.h"

#include <iconv.h>

#include <array>
#include <memory>
#include <type_traits>

namespace platform {
namespace {

// Code points of the bytes 0x80..0x9F; the other bytes equal their code points.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Code-page characters all lie in the basic plane: one to three UTF-8 bytes.
void AppendUtf8(std::string& out, char16_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // Two bytes carry 5 + 6 bits: 0xE9 splits into 3 and 0x29 and becomes C3 A9.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        // Three bytes carry 4 + 6 + 6 bits: 0x20AC becomes E2 82 AC.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

constexpr int kDoubleByteCodePages[] = {932, 936, 949, 950};

bool IsDoubleByteCodePage(int codePage) {
    for (int known : kDoubleByteCodePages)
        if (known == codePage) return true;
    return false;
}

} // namespace

int CodePageOfCharSet(std::string_view charSetName) {
    struct SName {
        std::string_view name;
        int codePage;
    };
    static constexpr SName kNames[] = {
        {"japanese", 932}, {"jpn", 932},    {"chinese", 936}, {"chinese-simplified", 936},
        {"chs", 936},      {"korean", 949}, {"kor", 949},     {"chinese-traditional", 950},
        {"cht", 950},
    };
    for (const SName& entry : kNames)
        if (EqualsNoCaseAZ(charSetName, entry.name)) return entry.codePage;
    // Locale names such as "Japanese_Japan.932" carry the code page after the dot.
    const size_t dot = charSetName.rfind('.');
    if (dot != std::string_view::npos) {
        const std::string_view digits = charSetName.substr(dot + 1);
        int number = 0;
        // At most five digits are accepted, so the number stays below 100000 and cannot overflow
        // an int.
        bool valid = !digits.empty() && digits.size() <= 5;
        for (size_t i = 0; valid && i < digits.size(); ++i) {
            // A non-digit still enters the sum, but it clears valid, which ends the loop and
            // discards the number.
            valid = digits[i] >= '0' && digits[i] <= '9';
            number = number * 10 + (digits[i] - '0');
        }
        if (valid && IsDoubleByteCodePage(number)) return number;
    }
    return 1252;
}

bool IsLeadByte(int codePage, uint8_t byte) {
    switch (codePage) {
    case 932:
        return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    case 936:
    case 949:
    case 950:
        return byte >= 0x81 && byte <= 0xFE;
    default:
        return false;
    }
}

size_t CharLengthAt(int codePage, std::string_view text, size_t position) {
    if (position >= text.size()) return 0;
    // Only the presence of a second byte counts, not its value. The position must be the start of
    // a character, because a trail byte can have the same value as a lead byte.
    if (position + 1 < text.size() && IsLeadByte(codePage, static_cast<uint8_t>(text[position]))) return 2;
    return 1;
}

char32_t Cp1252ToUnicode(uint8_t byte) {
    if (byte >= 0x80 && byte < 0xA0) return kHighControls[byte - 0x80];
    return byte;
}

std::optional<uint8_t> UnicodeToCp1252(char32_t codePoint) {
    // 0x80..0x9F is left to the table search: U+0081 is found at index 1 and gives byte 0x81,
    // while U+0080 is not in the table and gives nothing.
    if (codePoint < 0x80 || (codePoint >= 0xA0 && codePoint <= 0xFF)) return static_cast<uint8_t>(codePoint);
    for (size_t i = 0; i < kHighControls.size(); ++i) {
        if (kHighControls[i] == codePoint) return static_cast<uint8_t>(0x80 + i);
    }
    return std::nullopt;
}

std::string Cp1252ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) AppendUtf8(out, static_cast<char16_t>(Cp1252ToUnicode(static_cast<uint8_t>(c))));
    return out;
}

std::optional<char32_t> TakeUtf8CodePoint(std::string_view& text) {
    // This is the one failure that removes nothing, so a caller has to loop on the text being
    // empty and not on the result.
    if (text.empty()) return std::nullopt;
    const auto lead = static_cast<uint8_t>(text[0]);
    size_t length = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        text.remove_prefix(1);
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, minimum = 0x10000;
    } else {
        text.remove_prefix(1);
        return std::nullopt;
    }
    // A sequence cut off by the end loses only its first byte, so the bytes behind it are each
    // tried as a new start.
    if (text.size() < length) {
        text.remove_prefix(1);
        return std::nullopt;
    }
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<uint8_t>(text[i]);
        if ((next & 0xC0) != 0x80) {
            text.remove_prefix(1);
            return std::nullopt;
        }
        cp = (cp << 6) | (next & 0x3F);
    }
    // The minimum catches overlong forms: C0 AF decodes to 0x2F, which is below the 0x80 that a
    // two-byte sequence must reach.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        text.remove_prefix(1);
        return std::nullopt;
    }
    text.remove_prefix(length);
    return cp;
}

std::string Utf8ToCp1252(std::string_view text, char replacement) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        std::optional<char32_t> cp = TakeUtf8CodePoint(text);
        std::optional<uint8_t> byte = cp ? UnicodeToCp1252(*cp) : std::nullopt;
        // A malformed sequence can yield several replacements: a text ending in E2 82 gives two,
        // one for each byte removed.
        out += byte ? static_cast<char>(*byte) : replacement;
    }
    return out;
}

std::string EncodeInCodePage(int codePage, std::u32string_view text, char replacement) {
    std::string out;
    out.reserve(text.size());
    if (!IsDoubleByteCodePage(codePage)) {
        for (char32_t codePoint : text)
            out += static_cast<char>(UnicodeToCp1252(codePoint).value_or(static_cast<uint8_t>(replacement)));
        return out;
    }
    const std::string pageName = "CP" + std::to_string(codePage);
    // UTF-32LE fixes the byte order, matching the input bytes that are laid out low byte first
    // below on any host.
    const iconv_t opened = iconv_open(pageName.c_str(), "UTF-32LE");
    const auto close = [](iconv_t handle) { iconv_close(handle); };
    // iconv_open reports failure as -1, not null, so it is turned into null here to keep
    // iconv_close away from it. Without a converter ASCII still passes and other characters become
    // the replacement.
    const std::unique_ptr<std::remove_pointer_t<iconv_t>, decltype(close)> converter(
        opened == reinterpret_cast<iconv_t>(-1) ? nullptr : opened, close);
    for (char32_t codePoint : text) {
        if (codePoint < 0x80) {
            out += static_cast<char>(codePoint);
            continue;
        }
        // One character at a time, so that one the code page lacks is replaced alone.
        char in[4] = {static_cast<char>(codePoint), static_cast<char>(codePoint >> 8),
                      static_cast<char>(codePoint >> 16), static_cast<char>(codePoint >> 24)};
        char encoded[8];
        char* inPtr = in;
        char* outPtr = encoded;
        size_t inLeft = sizeof in, outLeft = sizeof encoded;
        if (converter &&
            iconv(converter.get(), &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1) &&
            inLeft == 0)
            out.append(encoded, static_cast<size_t>(outPtr - encoded));
        else
            out += replacement;
        // Puts the converter back into its initial state, so that a failed character cannot affect
        // the next one.
        if (converter) iconv(converter.get(), nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

} // namespace platform
