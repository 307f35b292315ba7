#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

// One argument for a format text that comes from data: an integer, a real number or
// a text, each kept with its kind so that a conversion can be checked against it.
class CFormatArg {
public:
    enum class EKind { kInteger, kReal, kText };

    // Any integer type; a char is the byte it holds.
    template <std::integral T>
    CFormatArg(T value)
        : m_kind(EKind::kInteger), m_integer(static_cast<int64_t>(value)), m_unsigned(std::is_unsigned_v<T>),
          m_wide(sizeof(T) > 4) {
        if constexpr (std::is_same_v<T, char>) m_integer = static_cast<unsigned char>(value);
    }
    template <std::floating_point T> CFormatArg(T value) : m_kind(EKind::kReal), m_real(value) {}
    CFormatArg(std::string_view value) : m_kind(EKind::kText), m_text(value) {}
    CFormatArg(const std::string& value) : m_kind(EKind::kText), m_text(value) {}
    CFormatArg(const char* value) : m_kind(EKind::kText), m_text(value ? value : "") {}

    EKind GetKind() const { return m_kind; }
    int64_t GetInteger() const { return m_integer; }
    // The integer as a 32-bit caller's unsigned conversions see it (-1 is 4294967295),
    // or the whole value for a 64-bit argument.
    uint64_t GetUnsigned() const {
        return m_wide || m_unsigned ? static_cast<uint64_t>(m_integer) : static_cast<uint32_t>(m_integer);
    }
    double GetReal() const { return m_real; }
    std::string_view GetText() const { return m_text; }

private:
    EKind m_kind;
    int64_t m_integer = 0;
    bool m_unsigned = false;
    bool m_wide = false;
    double m_real = 0;
    // Views the caller's text, which outlives the call.
    std::string_view m_text;
};

// Fills a format text taken from data with typed arguments, by printf rules: the
// conversions d i u x X o c (integers), f F e E g G (reals) and s (texts), "%%", the
// flags "-+ 0#", a width and a precision (digits or '*', which takes an integer
// argument), and the length letters h l L q j z t, which change nothing. Every
// conversion must find an argument of its kind at its place; arguments left over
// are not used. A text that fails (a missing or mismatched argument, an unknown or
// unfinished conversion, a width or precision above 1024) is given back as it stands,
// unfilled, and the result is false.
bool FormatChecked(std::string& out, std::string_view format, std::span<const CFormatArg> args);
std::string FormatChecked(std::string_view format, std::initializer_list<CFormatArg> args);
