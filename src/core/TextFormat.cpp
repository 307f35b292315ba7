/*
 * Fills printf-style format texts without handing them to printf. CFormatFiller scans the text,
 * copies plain characters, and parses each conversion into an SConversion whose argument must
 * match in kind. Numbers and characters are printed by snprintf with a directive rebuilt from the
 * parsed parts, while texts are padded and cut by hand. Positions in the format and in the
 * arguments only move forward, so one filler serves one pass. The first failure ends it, and
 * FormatChecked then gives back the format itself.
 */
#include "core/TextFormat.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace {

// Limits each width and precision, which in turn fixes the size of the buffer in Print.
constexpr int kMaxField = 1024;

// A width or precision of -1 means none was given. That differs from a precision of 0, which
// "%.0f" asks for.
struct SConversion {
    std::string flags;
    int width = -1;
    int precision = -1;
    char type = 0;
};

class CFormatFiller {
public:
    CFormatFiller(std::string_view format, std::span<const CFormatArg> args)
        : m_format(format), m_args(args) {}

    // On failure out holds the part filled so far; FormatChecked throws that away.
    bool Fill(std::string& out) {
        while (m_position < m_format.size()) {
            const char c = m_format[m_position++];
            if (c != '%') {
                out += c;
                continue;
            }
            if (!Convert(out)) return false;
        }
        return true;
    }

private:
    // Takes the argument only if its kind matches. Null covers both a missing and a mismatched
    // one. Stars draw from the same sequence, so "%*d" uses two integers, the width first.
    const CFormatArg* NextArg(CFormatArg::EKind kind) {
        if (m_next >= m_args.size() || m_args[m_next].GetKind() != kind) return nullptr;
        return &m_args[m_next++];
    }

    bool AtEnd() const { return m_position >= m_format.size(); }
    char Peek() const { return m_format[m_position]; }

    // Digits or '*' (an integer argument); -1 when neither is there.
    bool ReadField(int& value, bool allowNegative, bool& leftFromStar) {
        leftFromStar = false;
        if (!AtEnd() && Peek() == '*') {
            ++m_position;
            const CFormatArg* arg = NextArg(CFormatArg::EKind::kInteger);
            if (!arg) return false;
            int64_t number = arg->GetInteger();
            if (number < 0) {
                // printf: a negative '*' width means left-justified, a negative precision none.
                // Bounded before the negation, which would overflow for the smallest value.
                if (allowNegative) {
                    if (number < -kMaxField) return false;
                    leftFromStar = true;
                    number = -number;
                } else {
                    // Overwrites the 0 that Convert stored at the dot, so Directive leaves the
                    // precision out.
                    number = -1;
                }
            }
            if (number > kMaxField) return false;
            value = static_cast<int>(number);
            return true;
        }
        // Leaves value as the caller set it: -1 for a missing width, 0 for a precision that is a
        // bare dot.
        if (AtEnd() || Peek() < '0' || Peek() > '9') return true;
        int64_t number = 0;
        while (!AtEnd() && Peek() >= '0' && Peek() <= '9') {
            number = number * 10 + (Peek() - '0');
            // Checked after each digit, so a long run of digits cannot overflow: the largest
            // number reached is 10249.
            if (number > kMaxField) return false;
            ++m_position;
        }
        value = static_cast<int>(number);
        return true;
    }

    bool Convert(std::string& out) {
        if (AtEnd()) return false;
        if (Peek() == '%') {
            ++m_position;
            out += '%';
            return true;
        }
        SConversion conversion;
        // Zeros in front are taken here as flags, so "%08d" gives flag '0' and width 8.
        while (!AtEnd() && std::string_view("-+ 0#").find(Peek()) != std::string_view::npos)
            conversion.flags += m_format[m_position++];
        bool left = false;
        if (!ReadField(conversion.width, true, left)) return false;
        // A star width of -5 thus acts like "%-5d".
        if (left) conversion.flags += '-';
        if (!AtEnd() && Peek() == '.') {
            ++m_position;
            conversion.precision = 0;
            bool unused = false;
            if (!ReadField(conversion.precision, false, unused)) return false;
        }
        while (!AtEnd() && std::string_view("hlLqjzt").find(Peek()) != std::string_view::npos) ++m_position;
        if (AtEnd()) return false;
        // Any character is accepted as the type at this point; Put decides whether it is known.
        conversion.type = m_format[m_position++];
        return Put(out, conversion);
    }

    // The conversion as printf reads it, with the given length letters.
    static std::string Directive(const SConversion& conversion, std::string_view length) {
        std::string directive = "%" + conversion.flags;
        if (conversion.width >= 0) directive += std::to_string(conversion.width);
        if (conversion.precision >= 0) directive += "." + std::to_string(conversion.precision);
        directive += length;
        directive += conversion.type;
        return directive;
    }

    template <class Value> static void Print(std::string& out, const std::string& directive, Value value) {
        // The fields are bounded, so the text is too: a real number of up to 309
        // digits plus a precision and a width of at most 1024 each.
        char buffer[2 * kMaxField + 400];
        const int length = std::snprintf(buffer, sizeof(buffer), directive.c_str(), value);
        // Appends by length, not up to a terminator, so '%c' with the value 0 adds a zero byte.
        if (length > 0) out.append(buffer, std::min<size_t>(static_cast<size_t>(length), sizeof(buffer) - 1));
    }

    // Picks the argument kind by the type letter. The length letters from the text were dropped,
    // so the directive gets the one that fits the type really passed: "%hd" is printed as "%lld"
    // with a long long.
    bool Put(std::string& out, const SConversion& conversion) {
        switch (conversion.type) {
        case 'd':
        case 'i': {
            const CFormatArg* arg = NextArg(CFormatArg::EKind::kInteger);
            if (!arg) return false;
            Print(out, Directive(conversion, "ll"), static_cast<long long>(arg->GetInteger()));
            return true;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            const CFormatArg* arg = NextArg(CFormatArg::EKind::kInteger);
            if (!arg) return false;
            // GetUnsigned narrows a signed argument of 32 bits or less first, so -1 with "%x"
            // prints ffffffff and not sixteen digits.
            Print(out, Directive(conversion, "ll"), static_cast<unsigned long long>(arg->GetUnsigned()));
            return true;
        }
        case 'c': {
            const CFormatArg* arg = NextArg(CFormatArg::EKind::kInteger);
            if (!arg) return false;
            SConversion plain = conversion;
            // A precision has no defined meaning for 'c' in printf, so it is left out of the
            // directive.
            plain.precision = -1;
            Print(out, Directive(plain, ""), static_cast<int>(static_cast<unsigned char>(arg->GetInteger())));
            return true;
        }
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G': {
            const CFormatArg* arg = NextArg(CFormatArg::EKind::kReal);
            if (!arg) return false;
            Print(out, Directive(conversion, ""), arg->GetReal());
            return true;
        }
        case 's': {
            const CFormatArg* arg = NextArg(CFormatArg::EKind::kText);
            if (!arg) return false;
            // Done without snprintf because the view need not end in a zero byte and may be longer
            // than the buffer in Print. "%5.2s" with "abc" cuts to "ab" and adds 3 spaces in
            // front. Lengths are bytes, and of the flags only '-' matters here.
            std::string_view text = arg->GetText();
            if (conversion.precision >= 0 && text.size() > static_cast<size_t>(conversion.precision))
                text = text.substr(0, static_cast<size_t>(conversion.precision));
            const size_t width = conversion.width > 0 ? static_cast<size_t>(conversion.width) : 0;
            const size_t padding = width > text.size() ? width - text.size() : 0;
            const bool leftJustified = conversion.flags.find('-') != std::string::npos;
            if (!leftJustified) out.append(padding, ' ');
            out += text;
            if (leftJustified) out.append(padding, ' ');
            return true;
        }
        // Refuses everything else, including 'n' and 'p', so no directive that takes a pointer
        // reaches snprintf.
        default:
            return false;
        }
    }

    std::string_view m_format;
    std::span<const CFormatArg> m_args;
    size_t m_position = 0;
    size_t m_next = 0;
};

} // namespace

bool FormatChecked(std::string& out, std::string_view format, std::span<const CFormatArg> args) {
    // Filled apart from out, which keeps its old text until the outcome is known and never
    // receives a half-filled one.
    std::string filled;
    filled.reserve(format.size());
    if (!CFormatFiller(format, args).Fill(filled)) {
        out.assign(format);
        return false;
    }
    out = std::move(filled);
    return true;
}

// Drops the success flag: a caller that must tell a failed format from a filled one needs the
// other overload.
std::string FormatChecked(std::string_view format, std::initializer_list<CFormatArg> args) {
    std::string out;
    FormatChecked(out, format, std::span<const CFormatArg>(args.begin(), args.size()));
    return out;
}
