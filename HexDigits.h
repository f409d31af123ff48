// Hex digits both ways: the value of a digit character, and the digits of a byte value.
#ifndef ROMWEAVE_HEXDIGITS_H
#define ROMWEAVE_HEXDIGITS_H

#include "Common.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// What a character that is no hex digit reads as in checkedHexDigits: above every digit's value,
// so that one comparison (or one OR over many digits) tells it apart.
constexpr unsigned notAHexDigit = 16;

constexpr std::array<U8, 256> makeCheckedHexDigits() {
    std::array<U8, 256> values{};
    for (U8& value : values) {
        value = notAHexDigit;
    }
    for (int c = '0'; c <= '9'; ++c) {
        values[c] = static_cast<U8>(c - '0');
    }
    for (int c = 'a'; c <= 'f'; ++c) {
        values[c] = static_cast<U8>(c - 'a' + 10);
        values[c - 'a' + 'A'] = static_cast<U8>(c - 'a' + 10);
    }
    return values;
}

// The value of every character as a hex digit, either case; notAHexDigit for any other.
inline constexpr std::array<U8, 256> checkedHexDigits = makeCheckedHexDigits();

constexpr std::array<U8, 256> makeHexValues() {
    std::array<U8, 256> values{};
    for (std::size_t c = 0; c < values.size(); ++c) {
        values[c] = static_cast<U8>(checkedHexDigits[c] & 0xF);
    }
    return values;
}

// The same with 0 for any other character: how the loader decodes what it stores.
inline constexpr std::array<U8, 256> hexValues = makeHexValues();

inline unsigned hexDigitValue(char c) {
    return hexValues[static_cast<unsigned char>(c)];
}

// The value of c as a hex digit, or notAHexDigit (16) where it is none.
inline unsigned checkedHexDigit(char c) {
    return checkedHexDigits[static_cast<unsigned char>(c)];
}

// The byte that the two digits at text[at] give, a non-digit read as 0.
inline unsigned hexByteAt(const char* text, std::size_t at) {
    return hexDigitValue(text[at]) << 4 | hexDigitValue(text[at + 1]);
}

// The high and the low digit of a byte by table, with a non-digit read as 0x1000 in either: a
// byte read with them is above 0xFF when a character is no digit, so one comparison of its
// value tells both things.
constexpr unsigned notAHexByte = 0x1000;

constexpr std::array<std::uint16_t, 256> makeDigitValues(unsigned weight) {
    std::array<std::uint16_t, 256> values{};
    for (std::size_t c = 0; c < values.size(); ++c) {
        values[c] = static_cast<std::uint16_t>(
            checkedHexDigits[c] < notAHexDigit ? checkedHexDigits[c] * weight : notAHexByte);
    }
    return values;
}

inline constexpr std::array<std::uint16_t, 256> highDigitValues = makeDigitValues(16);
inline constexpr std::array<std::uint16_t, 256> lowDigitValues = makeDigitValues(1);

// The byte that the two digits at text[at] give, or a value above 0xFF when either is no digit.
inline unsigned checkedHexByteAt(const char* text, std::size_t at) {
    return highDigitValues[static_cast<unsigned char>(text[at])] +
           lowDigitValues[static_cast<unsigned char>(text[at + 1])];
}

constexpr char upperHexDigits[] = "0123456789ABCDEF";

// The two hex digits of every byte value.
constexpr std::array<std::array<char, 2>, 256> makeDigitPairs() {
    std::array<std::array<char, 2>, 256> pairs{};
    for (unsigned value = 0; value < 256; ++value) {
        pairs[value] = {upperHexDigits[value >> 4], upperHexDigits[value & 0xF]};
    }
    return pairs;
}

inline constexpr std::array<std::array<char, 2>, 256> digitPairs = makeDigitPairs();

// text with its control characters, and those in alsoEscaped, written as \xNN: a name that
// can then stand in one line of a message or a comment.
inline std::string hexEscaped(const std::string& text, const char* alsoEscaped) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        const auto code = static_cast<unsigned char>(c);
        if (code < 0x20 || code == 0x7F || (c != '\0' && std::strchr(alsoEscaped, c) != nullptr)) {
            escaped += "\\x";
            escaped += upperHexDigits[code >> 4];
            escaped += upperHexDigits[code & 0xF];
        } else {
            escaped += c;
        }
    }
    return escaped;
}

#endif
