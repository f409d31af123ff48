// The loader's hex decoding and record loop, and the writer's full rows: scalar, SSE2 and AVX2,
// chosen once per process; the tests run every path over the same cases.
#include "SimdPaths.h"
#include "IntelHexFormat.h"
#include "SRecordFormat.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(_M_X64)
#define ROMWEAVE_X86_64 1
#include <immintrin.h>
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#define ROMWEAVE_AVX2_FUNCTION
#else
#include <cpuid.h>
#define ROMWEAVE_AVX2_FUNCTION __attribute__((target("avx2,bmi,bmi2")))
#endif
#endif

#if defined(_MSC_VER) && !defined(__clang__)
#define ROMWEAVE_NOINLINE __declspec(noinline)
#define ROMWEAVE_ALWAYS_INLINE __forceinline
#define ROMWEAVE_FLATTEN
#else
// Inlines every call the function makes, but those to functions marked noinline.
#define ROMWEAVE_FLATTEN __attribute__((flatten))
#define ROMWEAVE_NOINLINE __attribute__((noinline))
#define ROMWEAVE_ALWAYS_INLINE inline __attribute__((always_inline))
#endif

namespace {

// "0x__," sixteen times: the constant part of every full row.
constexpr std::size_t byteRowLength = 16 * byteTextLength;

constexpr std::array<char, byteRowLength> makeRowTemplate() {
    std::array<char, byteRowLength> row{};
    for (std::size_t i = 0; i < 16; ++i) {
        row[5 * i] = '0';
        row[5 * i + 1] = 'x';
        row[5 * i + 2] = '0';
        row[5 * i + 3] = '0';
        row[5 * i + 4] = ',';
    }
    return row;
}

constexpr std::array<char, byteRowLength> rowTemplate = makeRowTemplate();

// The four digits of every full row's address, a multiple of 16: one copy writes them.
constexpr std::array<std::array<char, 4>, 4096> makeRowAddressDigits() {
    std::array<std::array<char, 4>, 4096> digits{};
    for (unsigned row = 0; row < 4096; ++row) {
        const unsigned addr = row * 16;
        digits[row] = {upperHexDigits[addr >> 12], upperHexDigits[addr >> 8 & 0xF],
                       upperHexDigits[addr >> 4 & 0xF], '0'};
    }
    return digits;
}

constexpr std::array<std::array<char, 4>, 4096> rowAddressDigits = makeRowAddressDigits();

// The address comment of the full rows of one call, which all lie in one block of 64 KiB: a wide
// one's high four digits are the same in each, so its template holds them.
template <bool wide> struct RowComment {
    static constexpr std::size_t lowDigitsAt = wide ? 9 : 5;
    static constexpr std::size_t length = wide ? wideAddressCommentLength : addressCommentLength;
    std::array<char, wide ? sizeof wideAddressCommentTemplate : sizeof addressCommentTemplate> text;
};

template <bool wide> inline RowComment<wide> rowCommentFor(U32 first) {
    RowComment<wide> comment{};
    if constexpr (wide) {
        std::memcpy(comment.text.data(), wideAddressCommentTemplate, sizeof wideAddressCommentTemplate);
        std::memcpy(comment.text.data() + 5, digitPairs[first >> 24].data(), 2);
        std::memcpy(comment.text.data() + 7, digitPairs[(first >> 16) & 0xFF].data(), 2);
    } else {
        std::memcpy(comment.text.data(), addressCommentTemplate, sizeof addressCommentTemplate);
    }
    return comment;
}

// A full row's address comment: the template, then the low four digits by one copy.
template <bool wide>
inline char* writeRowAddressComment(const RowComment<wide>& comment, U32 first, char* out) {
    std::memcpy(out, comment.text.data(), comment.text.size());
    std::memcpy(out + RowComment<wide>::lowDigitsAt, rowAddressDigits[(first >> 4) & 0xFFF].data(), 4);
    return out + RowComment<wide>::length;
}

// One loop per path, so that each row function is inlined with its constants kept in registers.
#define ROMWEAVE_FULL_ROWS_LOOP(writeRow)                                                                    \
    for (std::size_t row = 0; row < rows; ++row, first += 16, bytes += 16) {                                 \
        char* bytesText = writeRowAddressComment<wide>(comment, first, out);                                 \
        writeRow(bytes, bytesText);                                                                          \
        std::memcpy(bytesText + byteRowLength, outputLineEnd, outputLineEndLength);                          \
        out = bytesText + byteRowLength + outputLineEndLength;                                               \
    }                                                                                                        \
    return out

inline void decodePairsScalar(const char* digits, std::size_t count, U8* target) {
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned high = hexValues[static_cast<unsigned char>(digits[2 * i])];
        const unsigned low = hexValues[static_cast<unsigned char>(digits[2 * i + 1])];
        target[i] = static_cast<U8>(high << 4 | low);
    }
}

// Also the tail that a wider step leaves; kept out of line, so that the wide loops need no
// registers saved for it.
ROMWEAVE_NOINLINE void decodeHexPairsScalar(const char* digits, std::size_t count, U8* target) {
    decodePairsScalar(digits, count, target);
}

inline void writeByteRowScalar(const U8* bytes, char* out) {
    std::memcpy(out, rowTemplate.data(), byteRowLength);
    for (std::size_t i = 0; i < 16; ++i) {
        std::memcpy(out + 5 * i + 2, digitPairs[bytes[i]].data(), 2);
    }
}

template <bool wide>
ROMWEAVE_NOINLINE char* writeFullRowsScalar(const U8* bytes, U32 first, std::size_t rows, char* out) {
    const RowComment<wide> comment = rowCommentFor<wide>(first);
    ROMWEAVE_FULL_ROWS_LOOP(writeByteRowScalar);
}

// Both formats, read as pairs from their pairsAt on, hold four pairs before the data: the steps
// below serve either.
constexpr std::size_t headPairs = 4;
static_assert(SRecordFormat::dataPair == headPairs && S2RecordFormat::dataPair == headPairs &&
              S3RecordFormat::dataPair == headPairs && IntelHexFormat::dataPair == headPairs);
// A record begins before the end of the text, and its widest head (32 characters) after its pairsAt.
static_assert(usualRecordReadSlack >= 32 + S3RecordFormat::pairsAt &&
              S3RecordFormat::pairsAt >= S2RecordFormat::pairsAt &&
              S3RecordFormat::pairsAt >= IntelHexFormat::pairsAt);
// Where a record's data begins, in characters from its first pair.
constexpr std::size_t recordDataOffset = 2 * headPairs;

// Where the line after a line end at text begins, or nullptr where text holds neither LF nor
// CR LF; text[1] lies inside the text.
inline const char* afterLineEnd(const char* text) {
    std::uint16_t twoCharacters = 0;
    std::memcpy(&twoCharacters, text, 2);
    std::uint16_t crLf = 0;
    std::memcpy(&crLf, "\r\n", 2);
    if (twoCharacters == crLf) {
        return text + 2;
    }
    return text[0] == '\n' ? text + 1 : nullptr;
}

// A mask of the low count bits, count at most 32.
inline unsigned lowBits(std::size_t count) {
    return static_cast<unsigned>((std::uint64_t{1} << count) - 1);
}

// The record loop, with Steps' decoder inlined: the usual record is a data record of the
// format with at least one data byte, exactly the characters its byte count promises and then
// LF or CR LF, with no LF before. The line reader would yield such a line with just those
// characters, so they are stored straight from the read. Steps reads a record's head (its
// first four pairs and, on the wide paths, the first data bytes and where its first characters
// hold a LF) and then its data. In strict mode the same steps check every digit and the sum
// while they decode, before anything is stored; a record that fails is left to the line
// reader, which reports it. Always inlined, into a function compiled for Steps' path.
template <typename Format, bool strict, bool wideReading, typename Steps>
ROMWEAVE_ALWAYS_INLINE std::size_t storeUsualRecordsWith(const Steps& steps, const char* text,
                                                         std::size_t length, RecordRun& run) {
    const char* record = text;
    const char* const end = text + length;
    unsigned long recordCount = run.lines;
    U32 firstAddr = run.firstAddr;
    U32 lastAddr = run.lastAddr;
    const U32 protectedStart = run.protectedStart;
    const U32 base = run.base;
    U8* const window = run.window;
    const U32 windowBase = run.windowBase;
    const U32 windowSize = run.windowSize;
    // Below this offset no record's data (255 bytes at most) can reach past the window's end; an
    // empty window has none.
    const U32 windowSafeEnd = windowSize > 0xFF ? windowSize - 0xFF : 0;
    // The second character may lie at end, in the read's slack.
    while (record < end && Format::beginsRecord(record)) {
        const char* pairs = record + Format::pairsAt;
        const auto head = steps.readHead(pairs);
        const typename Format::Head fields =
            Format::template headOf<Steps::countByTable>(record, head.firstPairs);
        // The head, the data and the checksum.
        const std::size_t pairCount = fields.pairCount;
        const std::size_t lineLength = Format::pairsAt + 2 * pairCount;
        // A line end's two characters inside the text: a record that ends at the text's last
        // character is left to the line reader.
        if (!fields.taken || lineLength + 1 >= static_cast<std::size_t>(end - record)) {
            break;
        }
        const char* next = afterLineEnd(record + lineLength);
        if (next == nullptr) {
            break;
        }
        const U32 addr = Format::hasBase ? base + fields.address : fields.address;
        typename Steps::Decoded decoded;
        if constexpr (strict) {
            // Data past the address space read is strict mode's error, where a record can reach it.
            constexpr bool mayPassEnd = wideReading ? Format::mayPass32Bits : Format::dataPast16BitsIsAnError;
            constexpr std::uint64_t addressEnd = wideReading ? std::uint64_t{1} << 32 : flashImageSize;
            if (mayPassEnd && std::uint64_t{addr} + fields.dataCount > addressEnd) {
                break;
            }
        }
        if (!steps.template takes<Format, strict>(head, pairs, pairCount, fields.goodSum, decoded)) {
            break;
        }
        if (addr < protectedStart) {
            const U32 stored = std::min(fields.dataCount, protectedStart - addr);
            // The 16-bit reading's window is all of flashImage, below any protected start; in the
            // 32-bit one, bytes outside the window are left to the line reader, which grows it.
            U8* target = nullptr;
            std::size_t room = 0;
            if constexpr (!wideReading) {
                target = flashImage + addr;
                room = flashImageSize - addr;
            } else {
                // A record lies well inside the window as a rule: one comparison tells it.
                const U32 offset = addr - windowBase;
                if (offset >= windowSafeEnd && std::uint64_t{offset} + stored > windowSize) {
                    break;
                }
                target = window + offset;
                room = windowSize - offset;
            }
            steps.storeDecoded(head, pairs, decoded, stored, target, room);
            firstAddr = std::min(firstAddr, addr);
            lastAddr = std::max(lastAddr, addr + stored - 1);
        }
        record = next;
        ++recordCount;
    }
    run.firstAddr = firstAddr;
    run.lastAddr = lastAddr;
    run.lines = recordCount;
    return static_cast<std::size_t>(record - text);
}

// One function per format, reading, path and mode, each with the loop compiled for its own steps.
#define ROMWEAVE_RECORD_LOOP(name, attributes, Format, strict, wide, steps)                                  \
    ROMWEAVE_NOINLINE attributes std::size_t name(const char* text, std::size_t length, RecordRun& run) {    \
        return storeUsualRecordsWith<Format, strict, wide>(steps, text, length, run);                        \
    }
#define ROMWEAVE_RECORD_LOOPS(suffix, attributes, steps)                                                     \
    ROMWEAVE_RECORD_LOOP(storeSRecords##suffix, attributes, SRecordFormat, false, false, steps)              \
    ROMWEAVE_RECORD_LOOP(storeCheckedSRecords##suffix, attributes, SRecordFormat, true, false, steps)        \
    ROMWEAVE_RECORD_LOOP(storeIntelHex##suffix, attributes, IntelHexFormat, false, false, steps)             \
    ROMWEAVE_RECORD_LOOP(storeCheckedIntelHex##suffix, attributes, IntelHexFormat, true, false, steps)       \
    ROMWEAVE_RECORD_LOOP(storeWideSRecords##suffix, attributes, SRecordFormat, false, true, steps)           \
    ROMWEAVE_RECORD_LOOP(storeCheckedWideSRecords##suffix, attributes, SRecordFormat, true, true, steps)     \
    ROMWEAVE_RECORD_LOOP(storeS2Records##suffix, attributes, S2RecordFormat, false, true, steps)             \
    ROMWEAVE_RECORD_LOOP(storeCheckedS2Records##suffix, attributes, S2RecordFormat, true, true, steps)       \
    ROMWEAVE_RECORD_LOOP(storeS3Records##suffix, attributes, S3RecordFormat, false, true, steps)             \
    ROMWEAVE_RECORD_LOOP(storeCheckedS3Records##suffix, attributes, S3RecordFormat, true, true, steps)       \
    ROMWEAVE_RECORD_LOOP(storeWideIntelHex##suffix, attributes, IntelHexFormat, false, true, steps)          \
    ROMWEAVE_RECORD_LOOP(storeCheckedWideIntelHex##suffix, attributes, IntelHexFormat, true, true, steps)

// What the pairs before Format's checkedFromPair ("S1" of an S1 record, which strict mode does not
// check) add to a sum of the pairs as Steps decode them.
template <typename Format, typename Steps> constexpr unsigned uncheckedPairsValue() {
    if constexpr (Format::checkedFromPair == 0) {
        return 0;
    } else {
        static_assert(Format::checkedFromPair == 1);
        return Steps::pairValue('S', Format::typeDigit);
    }
}

// Whether the scalar and SSE2 steps take a record: strict mode checks every digit and the sum;
// a plain run only that no LF lies in it, since its other characters decode as the line
// reader decodes them.
#define ROMWEAVE_TAKES_BY_MODE                                                                               \
    template <typename Format, bool strict>                                                                  \
    bool takes(const Head& head, const char* pairs, std::size_t pairCount, unsigned goodSum, Decoded&)       \
        const {                                                                                              \
        if constexpr (strict) {                                                                              \
            return checkRecord<Format>(head, pairs, pairCount, goodSum);                                     \
        } else {                                                                                             \
            return !holdsLineFeed(head, pairs, 2 * pairCount);                                               \
        }                                                                                                    \
    }

struct ScalarSteps {
    static constexpr bool countByTable = false;
    struct Head {
        std::uint32_t firstPairs;
    };
    Head readHead(const char* pairs) const {
        return {static_cast<std::uint32_t>(hexByteAt(pairs, 0) | hexByteAt(pairs, 2) << 8 |
                                           hexByteAt(pairs, 4) << 16 | hexByteAt(pairs, 6) << 24)};
    }
    bool holdsLineFeed(const Head&, const char* pairs, std::size_t length) const {
        return std::memchr(pairs, '\n', length) != nullptr;
    }
    // Strict mode decodes every checked pair with the table that tells a non-digit apart and sums
    // them; the data is then stored as a plain run stores it.
    struct Decoded {};
    template <typename Format>
    bool checkRecord(const Head&, const char* pairs, std::size_t pairCount, unsigned goodSum) const {
        unsigned digits = 0;
        unsigned sum = 0;
        for (std::size_t i = Format::checkedFromPair; i < pairCount; ++i) {
            const unsigned high = checkedHexDigits[static_cast<unsigned char>(pairs[2 * i])];
            const unsigned low = checkedHexDigits[static_cast<unsigned char>(pairs[2 * i + 1])];
            digits |= high | low;
            sum += high << 4 | low;
        }
        return digits < notAHexDigit && (sum & 0xFF) == goodSum;
    }
    void storeDecoded(const Head&, const char* pairs, const Decoded&, std::size_t count, U8* target,
                      std::size_t) const {
        decodePairsScalar(pairs + recordDataOffset, count, target);
    }
    ROMWEAVE_TAKES_BY_MODE
};

ROMWEAVE_RECORD_LOOPS(Scalar, , ScalarSteps{})

#ifdef ROMWEAVE_X86_64

// The nibble value of each of 16 characters, 0 for a character that is no hex digit; isHex
// gets 0xFF for each hex digit.
inline __m128i nibblesSse2(__m128i c, __m128i& isHex) {
    const __m128i digit = _mm_sub_epi8(c, _mm_set1_epi8('0'));
    const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(9)), digit);
    // 'A'-'F' and 'a'-'f' both land on 0-5; nothing else does.
    const __m128i letter = _mm_sub_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    const __m128i isLetter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter);
    isHex = _mm_or_si128(isDigit, isLetter);
    return _mm_or_si128(_mm_and_si128(isDigit, digit),
                        _mm_and_si128(isLetter, _mm_add_epi8(letter, _mm_set1_epi8(10))));
}

// 16 characters to 8 bytes, each in the low half of a 16-bit lane; valid gets a bit for each
// character that is a hex digit.
inline __m128i checkedPairsSse2(const char* digits, unsigned& valid) {
    __m128i isHex;
    const __m128i nibbles = nibblesSse2(_mm_loadu_si128(reinterpret_cast<const __m128i*>(digits)), isHex);
    valid = static_cast<unsigned>(_mm_movemask_epi8(isHex));
    const __m128i high = _mm_slli_epi16(_mm_and_si128(nibbles, _mm_set1_epi16(0x00FF)), 4);
    return _mm_or_si128(high, _mm_srli_epi16(nibbles, 8));
}

inline __m128i pairsSse2(const char* digits) {
    unsigned valid = 0;
    return checkedPairsSse2(digits, valid);
}

// 16 characters to 8 bytes, stored as 8 bytes.
inline void decodeEightPairsSse2(const char* digits, U8* target) {
    const __m128i bytes = _mm_packus_epi16(pairsSse2(digits), _mm_setzero_si128());
    _mm_storel_epi64(reinterpret_cast<__m128i*>(target), bytes);
}

ROMWEAVE_NOINLINE void decodeHexPairsSse2(const char* digits, std::size_t count, U8* target) {
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i bytes = _mm_packus_epi16(pairsSse2(digits + 2 * i), pairsSse2(digits + 2 * i + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + i), bytes);
    }
    if (i + 8 <= count) {
        decodeEightPairsSse2(digits + 2 * i, target + i);
        i += 8;
    }
    if (i < count) {
        decodeHexPairsScalar(digits + 2 * i, count - i, target + i);
    }
}

// Stores the first count (under 16) of 16 bytes, without a loop: for the top 16 bytes of the
// image, where a 16-byte merge would reach past its end.
inline void storeFirstBytes(__m128i bytes, std::size_t count, U8* target) {
    if (count & 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(target), bytes);
        target += 8;
        bytes = _mm_srli_si128(bytes, 8);
    }
    auto rest = static_cast<std::uint64_t>(_mm_cvtsi128_si64(bytes));
    if (count & 4) {
        const auto four = static_cast<std::uint32_t>(rest);
        std::memcpy(target, &four, 4);
        target += 4;
        rest >>= 32;
    }
    if (count & 2) {
        const auto two = static_cast<std::uint16_t>(rest);
        std::memcpy(target, &two, 2);
        target += 2;
        rest >>= 16;
    }
    if (count & 1) {
        *target = static_cast<U8>(rest);
    }
}

// 16 bytes of 0xFF, then 16 of 0: the 16 bytes from 16 - n on keep the first n bytes of a vector.
constexpr std::array<char, 32> firstBytesMasks = {-1, -1, -1, -1, -1, -1, -1, -1,
                                                  -1, -1, -1, -1, -1, -1, -1, -1};

// The record head as the SSE2 path reads it: its first characters decoded as pairs (the four
// pairs of the head, then data), which of them are LF and which are hex digits.
struct WideHead {
    std::uint32_t firstPairs;
    unsigned lineFeeds;
    // Read by the strict steps' member templates, which cppcheck does not follow.
    // cppcheck-suppress unusedStructMember
    unsigned valid;
    __m128i bytes;
};

// Whether a LF lies among the first length characters of a record's pairs: in the head's
// lineFeeds, or in the blocks of headLength characters after it, which steps.lineFeedsIn reads.
template <typename Steps>
ROMWEAVE_ALWAYS_INLINE bool holdsLineFeedWith(const Steps& steps, const WideHead& head, const char* record,
                                              std::size_t length) {
    if (length <= Steps::headLength) {
        return (head.lineFeeds & lowBits(length)) != 0;
    }
    if (head.lineFeeds != 0) {
        return true;
    }
    std::size_t at = Steps::headLength;
    for (; length - at > Steps::headLength; at += Steps::headLength) {
        if (steps.lineFeedsIn(record + at) != 0) {
            return true;
        }
    }
    return (steps.lineFeedsIn(record + at) & lowBits(length - at)) != 0;
}

// Stores the first count (at most 16) of 16 bytes at target, leaving the bytes after them as
// they were: merged into the 16 bytes there where the window has room (room bytes from target
// on), else without a loop.
template <typename Steps>
ROMWEAVE_ALWAYS_INLINE void storeFirst(const Steps& steps, __m128i bytes, std::size_t count, U8* target,
                                       std::size_t room) {
    if (count == 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(target), bytes);
    } else if (room >= 16) {
        auto* block = reinterpret_cast<__m128i*>(target);
        _mm_storeu_si128(block, steps.merged(_mm_loadu_si128(block), bytes, count));
    } else {
        storeFirstBytes(bytes, count, target);
    }
}

// Stores count data bytes of a record at addr, 16 at a time: the 4 that the head holds and 12
// that steps.chunkAt decodes from the characters after it, then its last 4 and the next 12.
// SSE2 has no byte alignment across two registers; two shifts and an OR join them. Where no more
// than 12 are left, half a chunk's characters hold them. A chunk read may reach 27 characters
// past the record: into its line end and the read's slack.
template <typename Steps>
ROMWEAVE_ALWAYS_INLINE void storeChunks(const Steps& steps, const WideHead& head, const char* record,
                                        std::size_t count, U8* target, std::size_t room) {
    __m128i carried = _mm_srli_si128(head.bytes, 4);
    const char* digits = record + Steps::headLength;
    std::size_t at = 0;
    for (; count - at > 4; at += 16, digits += 32) {
        if (count - at <= 12) {
            const __m128i bytes = _mm_or_si128(carried, _mm_slli_si128(steps.halfChunkAt(digits), 4));
            storeFirst(steps, bytes, count - at, target + at, room - at);
            return;
        }
        const __m128i chunk = steps.chunkAt(digits);
        const __m128i bytes = _mm_or_si128(carried, _mm_slli_si128(chunk, 4));
        if (count - at < 16) {
            storeFirst(steps, bytes, count - at, target + at, room - at);
            return;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + at), bytes);
        carried = _mm_srli_si128(chunk, 12);
    }
    storeFirst(steps, carried, count - at, target + at, room - at);
}

// The record loop's steps on SSE2: the head is the first 16 characters, 4 data bytes among them.
struct Sse2Steps {
    // The byte count by table: its decoder's chain of shifts would hold up the next record.
    static constexpr bool countByTable = true;
    using Head = WideHead;
    static constexpr std::size_t headLength = 16;
    static constexpr unsigned pairValue(char high, char low) {
        return hexValues[static_cast<unsigned char>(high)] << 4 | hexValues[static_cast<unsigned char>(low)];
    }

    static unsigned lineFeedsIn(const char* text) {
        return static_cast<unsigned>(_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text)), _mm_set1_epi8('\n'))));
    }
    static __m128i chunkAt(const char* digits) {
        return _mm_packus_epi16(pairsSse2(digits), pairsSse2(digits + 16));
    }
    static __m128i halfChunkAt(const char* digits) {
        return _mm_packus_epi16(pairsSse2(digits), _mm_setzero_si128());
    }
    static __m128i merged(__m128i old, __m128i bytes, std::size_t count) {
        const __m128i fromBytes =
            _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(count)),
                           _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
        return _mm_or_si128(_mm_and_si128(fromBytes, bytes), _mm_andnot_si128(fromBytes, old));
    }
    Head readHead(const char* pairs) const {
        Head head{};
        head.bytes = _mm_packus_epi16(checkedPairsSse2(pairs, head.valid), _mm_setzero_si128());
        head.firstPairs = static_cast<std::uint32_t>(_mm_cvtsi128_si32(head.bytes));
        head.lineFeeds = lineFeedsIn(pairs);
        return head;
    }
    bool holdsLineFeed(const Head& head, const char* pairs, std::size_t length) const {
        return holdsLineFeedWith(*this, head, pairs, length);
    }
    // Strict mode checks the record 16 characters at a time, from the head's on, and stores
    // its data as a plain run does.
    struct Decoded {};
    template <typename Format>
    bool checkRecord(const Head& head, const char* pairs, std::size_t pairCount, unsigned goodSum) const {
        const __m128i laneIndices = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
        const std::size_t lastUnit = (pairCount - 1) / 8;
        unsigned valid = head.valid | lowBits(2 * Format::checkedFromPair);
        unsigned allValid = 0xFFFF;
        __m128i unit = _mm_unpacklo_epi8(head.bytes, _mm_setzero_si128());
        __m128i sums = _mm_setzero_si128();
        for (std::size_t u = 0; u < lastUnit; ++u) {
            sums = _mm_add_epi64(sums, _mm_sad_epu8(unit, _mm_setzero_si128()));
            allValid &= valid;
            unit = checkedPairsSse2(pairs + 16 * (u + 1), valid);
        }
        const auto inLast = static_cast<short>(pairCount - 8 * lastUnit);
        unit = _mm_and_si128(unit, _mm_cmpgt_epi16(_mm_set1_epi16(inLast), laneIndices));
        sums = _mm_add_epi64(sums, _mm_sad_epu8(unit, _mm_setzero_si128()));
        allValid &= valid | (0xFFFF & ~lowBits(2 * static_cast<std::size_t>(inLast)));
        const auto sum =
            static_cast<unsigned>(_mm_cvtsi128_si32(_mm_add_epi64(sums, _mm_srli_si128(sums, 8))));
        return allValid == 0xFFFF &&
               (sum & 0xFF) == ((goodSum + uncheckedPairsValue<Format, Sse2Steps>()) & 0xFF);
    }
    void storeDecoded(const Head& head, const char* pairs, const Decoded&, std::size_t count, U8* target,
                      std::size_t room) const {
        storeChunks(*this, head, pairs, count, target, room);
    }
    ROMWEAVE_TAKES_BY_MODE
};

ROMWEAVE_RECORD_LOOPS(Sse2, , Sse2Steps{})

// Hex digits of 16 nibbles without a table look-up: '0' + n, and 7 more above 9.
inline __m128i hexCharactersSse2(__m128i nibbles) {
    const __m128i above9 = _mm_and_si128(_mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9)), _mm_set1_epi8(7));
    return _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')), above9);
}

inline void writeByteRowSse2(const U8* bytes, char* out) {
    const __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const __m128i mask = _mm_set1_epi8(0x0F);
    const __m128i high = hexCharactersSse2(_mm_and_si128(_mm_srli_epi16(value, 4), mask));
    const __m128i low = hexCharactersSse2(_mm_and_si128(value, mask));
    const __m128i first = _mm_unpacklo_epi8(high, low);
    const __m128i second = _mm_unpackhi_epi8(high, low);
    for (std::size_t i = 0; i < byteRowLength; i += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(rowTemplate.data() + i)));
    }
    // SSE2 has no byte shuffle: the digit pairs go into the template one 16-bit lane at a time.
    const auto put = [out](std::size_t i, int pair) {
        const auto digits = static_cast<std::uint16_t>(pair);
        std::memcpy(out + 5 * i + 2, &digits, 2);
    };
    put(0, _mm_extract_epi16(first, 0));
    put(1, _mm_extract_epi16(first, 1));
    put(2, _mm_extract_epi16(first, 2));
    put(3, _mm_extract_epi16(first, 3));
    put(4, _mm_extract_epi16(first, 4));
    put(5, _mm_extract_epi16(first, 5));
    put(6, _mm_extract_epi16(first, 6));
    put(7, _mm_extract_epi16(first, 7));
    put(8, _mm_extract_epi16(second, 0));
    put(9, _mm_extract_epi16(second, 1));
    put(10, _mm_extract_epi16(second, 2));
    put(11, _mm_extract_epi16(second, 3));
    put(12, _mm_extract_epi16(second, 4));
    put(13, _mm_extract_epi16(second, 5));
    put(14, _mm_extract_epi16(second, 6));
    put(15, _mm_extract_epi16(second, 7));
}

template <bool wide>
ROMWEAVE_NOINLINE char* writeFullRowsSse2(const U8* bytes, U32 first, std::size_t rows, char* out) {
    const RowComment<wide> comment = rowCommentFor<wide>(first);
    ROMWEAVE_FULL_ROWS_LOOP(writeByteRowSse2);
}

ROMWEAVE_NOINLINE void fillErasedSse2(U8* bytes, std::size_t size) {
    const __m128i erased = _mm_set1_epi8(static_cast<char>(0xFF));
    std::size_t i = 0;
    for (; i + 16 <= size; i += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + i), erased);
    }
    std::memset(bytes + i, 0xFF, size - i);
}

#if defined(__GNUC__)
// Hides a vector constant's value, so that the compiler keeps it in a register: GCC would
// otherwise build some of them anew at every use inside the record loop.
#define ROMWEAVE_KEEP_IN_REGISTER(vector) __asm__("" : "+x"(vector))
#else
#define ROMWEAVE_KEEP_IN_REGISTER(vector) (void)(vector)
#endif

// Made once per call, so that loops that inline the decoder keep them out of their bodies. The
// three tables are looked up by a character's high or low four bits, the same 16 bytes in
// either lane.
struct HexConstantsAvx2 {
    __m256i lowNibble, letterOffsets, highClasses, lowClasses, pairWeights;
    __m128i byteIndices;
};

// A character is a hex digit where the class of its high four bits (3: a digit; 4 or 6: a
// letter) and that of its low four bits (0-9: a digit; 1-6: a letter) share a bit; a letter's
// value is its low four bits plus the 9 that its high four bits give.
constexpr char digitClass = 1;
constexpr char letterClass = 2;
constexpr char bothClasses = digitClass | letterClass;
using NibbleTable = std::array<char, 16>;
constexpr NibbleTable highClassTable = {0, 0, 0, digitClass, letterClass, 0, letterClass, 0,
                                        0, 0, 0, 0,          0,           0, 0,           0};
constexpr NibbleTable lowClassTable = {
    digitClass, bothClasses, bothClasses, bothClasses, bothClasses, bothClasses, bothClasses, digitClass,
    digitClass, digitClass,  0,           0,           0,           0,           0,           0};
constexpr NibbleTable letterOffsetTable = {0, 0, 0, 0, 9, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// The value of a character by the tables, whether it is a hex digit or not.
constexpr unsigned tableNibbleOf(unsigned char c) {
    return (c & 0x0Fu) + static_cast<unsigned>(letterOffsetTable[c >> 4]);
}

// The tables tell the hex digits and their values as checkedHexDigits does.
constexpr bool digitTablesAgree() {
    for (unsigned c = 0; c < 256; ++c) {
        const bool isDigit = (highClassTable[c >> 4] & lowClassTable[c & 0x0F]) != 0;
        if (isDigit != (checkedHexDigits[c] < notAHexDigit) ||
            (isDigit && tableNibbleOf(static_cast<unsigned char>(c)) != checkedHexDigits[c])) {
            return false;
        }
    }
    return true;
}
static_assert(digitTablesAgree());

// A table in both lanes, spelt out as a constant: a function that builds it or a load from the
// array changes how GCC keeps the record loops' constants, and costs 3 instructions a record.
#define ROMWEAVE_NIBBLE_TABLE(t)                                                                             \
    _mm256_broadcastsi128_si256(_mm_setr_epi8((t)[0], (t)[1], (t)[2], (t)[3], (t)[4], (t)[5], (t)[6],        \
                                              (t)[7], (t)[8], (t)[9], (t)[10], (t)[11], (t)[12], (t)[13],    \
                                              (t)[14], (t)[15]))

ROMWEAVE_AVX2_FUNCTION inline HexConstantsAvx2 hexConstantsAvx2() {
    HexConstantsAvx2 k{_mm256_set1_epi8(0x0F),
                       ROMWEAVE_NIBBLE_TABLE(letterOffsetTable),
                       ROMWEAVE_NIBBLE_TABLE(highClassTable),
                       ROMWEAVE_NIBBLE_TABLE(lowClassTable),
                       _mm256_set1_epi16(0x0110),
                       _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)};
    ROMWEAVE_KEEP_IN_REGISTER(k.lowNibble);
    ROMWEAVE_KEEP_IN_REGISTER(k.letterOffsets);
    ROMWEAVE_KEEP_IN_REGISTER(k.highClasses);
    ROMWEAVE_KEEP_IN_REGISTER(k.lowClasses);
    ROMWEAVE_KEEP_IN_REGISTER(k.pairWeights);
    return k;
}

// The value of each of 32 characters that is a hex digit (a letter's low four bits plus 9);
// classes gets 0 for each character that is none, whose value is then of no use.
ROMWEAVE_AVX2_FUNCTION inline __m256i nibblesAvx2(__m256i c, const HexConstantsAvx2& k, __m256i& classes) {
    const __m256i low = _mm256_and_si256(c, k.lowNibble);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(c, 4), k.lowNibble);
    classes =
        _mm256_and_si256(_mm256_shuffle_epi8(k.highClasses, high), _mm256_shuffle_epi8(k.lowClasses, low));
    return _mm256_add_epi8(low, _mm256_shuffle_epi8(k.letterOffsets, high));
}

// A pair's value as the AVX2 decoder has it, also for characters that are no hex digits: the
// value a strict sum holds for the pairs it does not check. The multiply-add's sum is packed
// with unsigned saturation.
constexpr unsigned avx2PairValue(char high, char low) {
    return std::min(16 * tableNibbleOf(static_cast<unsigned char>(high)) +
                        tableNibbleOf(static_cast<unsigned char>(low)),
                    0xFFu);
}

// 32 characters to 16 bytes, in order: pairs of nibbles, first one high, by one multiply-add.
ROMWEAVE_AVX2_FUNCTION inline __m128i checkedSixteenBytesAvx2(const char* digits, const HexConstantsAvx2& k,
                                                              __m256i& classes) {
    const __m256i nibbles =
        nibblesAvx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(digits)), k, classes);
    const __m256i pairs = _mm256_maddubs_epi16(nibbles, k.pairWeights);
    return _mm_packus_epi16(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
}

// 64 characters to 32 bytes, a character that is no hex digit read as 0.
ROMWEAVE_AVX2_FUNCTION inline __m256i thirtyTwoBytesAvx2(const char* digits, const HexConstantsAvx2& k) {
    __m256i firstClasses;
    __m256i secondClasses;
    const __m256i firstNibbles =
        nibblesAvx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(digits)), k, firstClasses);
    const __m256i secondNibbles =
        nibblesAvx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(digits + 32)), k, secondClasses);
    // A class of 0 zeroes the nibble; the others (1-3) keep it.
    const __m256i first = _mm256_sign_epi8(firstNibbles, firstClasses);
    const __m256i second = _mm256_sign_epi8(secondNibbles, secondClasses);
    const __m256i packed = _mm256_packus_epi16(_mm256_maddubs_epi16(first, k.pairWeights),
                                               _mm256_maddubs_epi16(second, k.pairWeights));
    // packus works within 128-bit lanes; put the four quarters back in order.
    return _mm256_permute4x64_epi64(packed, 0xD8);
}

ROMWEAVE_NOINLINE ROMWEAVE_AVX2_FUNCTION void decodeHexPairsAvx2(const char* digits, std::size_t count,
                                                                 U8* target) {
    const HexConstantsAvx2 k = hexConstantsAvx2();
    std::size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + i), thirtyTwoBytesAvx2(digits + 2 * i, k));
    }
    if (i < count) {
        decodeHexPairsSse2(digits + 2 * i, count - i, target + i);
    }
}

// 32 zero bytes, then 32 of 0xFF: the 32 bytes from 32 - n on mark all but the first n.
constexpr std::array<char, 64> pastFirstMasks = {
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

// Where 32 characters are no hex digits, a bit each, from their classes.
ROMWEAVE_AVX2_FUNCTION inline unsigned nonDigitsAvx2(__m256i classes) {
    return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(classes, _mm256_setzero_si256())));
}

// Whether every byte of classes is a hex digit's.
ROMWEAVE_AVX2_FUNCTION inline bool allHexDigits(__m256i classes) {
    const __m256i none = _mm256_cmpeq_epi8(classes, _mm256_setzero_si256());
    return _mm256_testz_si256(none, none) != 0;
}

// Whether bytes sum to expected, modulo 256.
ROMWEAVE_AVX2_FUNCTION inline bool sumsTo(__m128i bytes, unsigned expected) {
    const __m128i sums = _mm_sad_epu8(bytes, _mm_setzero_si128());
    const auto sum = static_cast<unsigned>(_mm_cvtsi128_si32(_mm_add_epi64(sums, _mm_srli_si128(sums, 8))));
    return ((sum - expected) & 0xFF) == 0;
}

// The characters of a record's last block, block lastBlock, that lie past its pairCount pairs
// (0xFF each), and the bytes of it that lie inside them.
ROMWEAVE_AVX2_FUNCTION inline __m256i pastRecord(std::size_t lastBlock, std::size_t pairCount) {
    return _mm256_loadu_si256(
        reinterpret_cast<const __m256i*>(pastFirstMasks.data() + 32 * (lastBlock + 1) - 2 * pairCount));
}

ROMWEAVE_AVX2_FUNCTION inline __m128i inRecord(std::size_t lastBlock, std::size_t pairCount) {
    return _mm_loadu_si128(
        reinterpret_cast<const __m128i*>(firstBytesMasks.data() + 16 * (lastBlock + 1) - pairCount));
}

// A record of more than three blocks, from its second block on; classes and sum hold its first
// block's. Its second and third blocks are kept for a store that the protected start cuts to 43
// bytes or fewer.
template <bool strict>
ROMWEAVE_AVX2_FUNCTION inline bool
longRecordTakenAvx2(const char* pairs, std::size_t pairCount, __m256i classes, __m128i sum, unsigned expected,
                    const HexConstantsAvx2& k, __m128i& second, __m128i& third) {
    const std::size_t lastBlock = (pairCount - 1) / 16;
    __m256i secondClasses;
    __m256i thirdClasses;
    second = checkedSixteenBytesAvx2(pairs + 32, k, secondClasses);
    third = checkedSixteenBytesAvx2(pairs + 64, k, thirdClasses);
    classes = _mm256_min_epu8(classes, _mm256_min_epu8(secondClasses, thirdClasses));
    sum = _mm_add_epi8(sum, _mm_add_epi8(second, third));
    for (std::size_t b = 3; b < lastBlock; ++b) {
        __m256i blockClasses;
        const __m128i bytes = checkedSixteenBytesAvx2(pairs + 32 * b, k, blockClasses);
        classes = _mm256_min_epu8(classes, blockClasses);
        sum = _mm_add_epi8(sum, bytes);
    }
    __m256i lastClasses;
    const __m128i last = checkedSixteenBytesAvx2(pairs + 32 * lastBlock, k, lastClasses);
    classes = _mm256_min_epu8(classes, _mm256_or_si256(lastClasses, pastRecord(lastBlock, pairCount)));
    sum = _mm_add_epi8(sum, _mm_and_si128(last, inRecord(lastBlock, pairCount)));
    return allHexDigits(classes) && (!strict || sumsTo(sum, expected));
}

// The record loop's steps on AVX2: the head is the first 32 characters, 12 data bytes among them.
struct Avx2Steps {
    // By table, the byte count comes sooner here too, for 3 instructions more a record.
    static constexpr bool countByTable = false;
    HexConstantsAvx2 k;

    static constexpr unsigned pairValue(char high, char low) { return avx2PairValue(high, low); }

    struct Head {
        std::uint32_t firstPairs;
        __m128i bytes;
        __m256i classes;
    };
    ROMWEAVE_AVX2_FUNCTION __m128i merged(__m128i old, __m128i bytes, std::size_t count) const {
        const __m128i fromBytes = _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(count)), k.byteIndices);
        return _mm_blendv_epi8(old, bytes, fromBytes);
    }
    // The head's classes, with those of "S1" of an S1 record, which is no pair of digits, as a
    // digit's.
    template <typename Format> ROMWEAVE_AVX2_FUNCTION static __m256i headClasses(const Head& head) {
        if constexpr (Format::checkedFromPair == 0) {
            return head.classes;
        } else {
            static_assert(Format::checkedFromPair == 1);
            return _mm256_or_si256(head.classes,
                                   _mm256_setr_epi8(-1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        }
    }
    ROMWEAVE_AVX2_FUNCTION Head readHead(const char* pairs) const {
        Head head{};
        head.bytes = checkedSixteenBytesAvx2(pairs, k, head.classes);
        head.firstPairs = static_cast<std::uint32_t>(_mm_cvtsi128_si32(head.bytes));
        return head;
    }
    // Block b of the record (its characters 32b to 32b + 31) decodes to data bytes 16b - 4 to
    // 16b + 11. A record of up to 43 data bytes has three blocks at most, which the check decodes
    // once and the store keeps; a block may reach 31 characters past the record, into its line
    // end and the read's slack, which the masks leave out.
    struct Decoded {
        __m128i blocks[3];
    };
    // Every digit of the record is checked, in both modes: a record with a character that is no
    // hex digit (a LF among them) is left to the line reader. Strict mode checks the sum too.
    template <typename Format, bool strict>
    ROMWEAVE_AVX2_FUNCTION bool takes(const Head& head, const char* pairs, std::size_t pairCount,
                                      unsigned goodSum, Decoded& decoded) const {
        const unsigned expected = goodSum + uncheckedPairsValue<Format, Avx2Steps>();
        // The characters of the head that are no hex digits, but "S1" of an S1 record.
        const unsigned headNonDigits = nonDigitsAvx2(head.classes) & ~lowBits(2 * Format::checkedFromPair);
        const auto length = static_cast<unsigned>(2 * pairCount);
        decoded.blocks[0] = head.bytes;
        __m128i sum = head.bytes;
        // Blocks 0 to (pairCount - 1) / 16.
        if (pairCount <= 16) {
            if (_bzhi_u32(headNonDigits, length) != 0) {
                return false;
            }
            sum = _mm_and_si128(sum, inRecord(0, pairCount));
            // Not stored from: the record has no data byte in them.
            decoded.blocks[1] = decoded.blocks[2] = head.bytes;
        } else if (pairCount <= 32) {
            __m256i secondClasses;
            decoded.blocks[1] = checkedSixteenBytesAvx2(pairs + 32, k, secondClasses);
            const __m256i classes = _mm256_min_epu8(headClasses<Format>(head),
                                                    _mm256_or_si256(secondClasses, pastRecord(1, pairCount)));
            if (!allHexDigits(classes)) {
                return false;
            }
            sum = _mm_add_epi8(sum, _mm_and_si128(decoded.blocks[1], inRecord(1, pairCount)));
            decoded.blocks[2] = decoded.blocks[1];
        } else if (pairCount <= 48) {
            __m256i secondClasses;
            __m256i thirdClasses;
            decoded.blocks[1] = checkedSixteenBytesAvx2(pairs + 32, k, secondClasses);
            decoded.blocks[2] = checkedSixteenBytesAvx2(pairs + 64, k, thirdClasses);
            const __m256i classes = _mm256_min_epu8(_mm256_min_epu8(headClasses<Format>(head), secondClasses),
                                                    _mm256_or_si256(thirdClasses, pastRecord(2, pairCount)));
            if (!allHexDigits(classes)) {
                return false;
            }
            sum = _mm_add_epi8(_mm_add_epi8(sum, decoded.blocks[1]),
                               _mm_and_si128(decoded.blocks[2], inRecord(2, pairCount)));
        } else {
            return longRecordTakenAvx2<strict>(pairs, pairCount, headClasses<Format>(head), head.bytes,
                                               expected, k, decoded.blocks[1], decoded.blocks[2]);
        }
        return !strict || sumsTo(sum, expected);
    }
    // Each 16 data bytes come from two neighbouring blocks by one alignr. The usual record
    // lengths of objcopy and srec_cat first, in the order that costs the three of them least.
    ROMWEAVE_AVX2_FUNCTION void storeDecoded(const Head& head, const char* pairs, const Decoded& decoded,
                                             std::size_t count, U8* target, std::size_t room) const {
        const __m128i* blocks = decoded.blocks;
        if (count == 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(target), _mm_alignr_epi8(blocks[1], blocks[0], 4));
            return;
        }
        if (count == 8) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(target), _mm_srli_si128(blocks[0], 4));
            return;
        }
        if (count == 32) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(target), _mm_alignr_epi8(blocks[1], blocks[0], 4));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 16),
                             _mm_alignr_epi8(blocks[2], blocks[1], 4));
            return;
        }
        if (count <= 12) {
            storeFirst(*this, _mm_srli_si128(blocks[0], 4), count, target, room);
            return;
        }
        if (count > 43) {
            storeLongRecord(head, pairs, count, target, room);
            return;
        }
        const __m128i first = _mm_alignr_epi8(blocks[1], blocks[0], 4);
        if (count < 16) {
            storeFirst(*this, first, count, target, room);
            return;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target), first);
        if (count <= 28) {
            storeFirst(*this, _mm_srli_si128(blocks[1], 4), count - 16, target + 16, room - 16);
            return;
        }
        const __m128i second = _mm_alignr_epi8(blocks[2], blocks[1], 4);
        if (count < 32) {
            storeFirst(*this, second, count - 16, target + 16, room - 16);
            return;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 16), second);
        storeFirst(*this, _mm_srli_si128(blocks[2], 4), count - 32, target + 32, room - 32);
    }
    // A record of more than 43 data bytes, decoded again from its characters.
    ROMWEAVE_AVX2_FUNCTION void storeLongRecord(const Head& head, const char* pairs, std::size_t count,
                                                U8* target, std::size_t room) const {
        __m128i block = head.bytes;
        const char* next = pairs + 32;
        for (std::size_t at = 0; at < count; at += 16, next += 32) {
            const std::size_t left = count - at;
            if (left <= 12) {
                storeFirst(*this, _mm_srli_si128(block, 4), left, target + at, room - at);
                return;
            }
            __m256i classes;
            const __m128i following = checkedSixteenBytesAvx2(next, k, classes);
            const __m128i bytes = _mm_alignr_epi8(following, block, 4);
            if (left < 16) {
                storeFirst(*this, bytes, left, target + at, room - at);
                return;
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(target + at), bytes);
            block = following;
        }
    }
};

ROMWEAVE_RECORD_LOOPS(Avx2, ROMWEAVE_AVX2_FUNCTION ROMWEAVE_FLATTEN, Avx2Steps{hexConstantsAvx2()})

// For each 16-character lane of a row's text, where its digits come from in the 16 digits the
// lane is shuffled from (0x80: a constant character of the template), and the constants. The
// row's 80 characters are two 32-character pieces and a last lane of 16, which lane 5 repeats
// so that one 32-byte shuffle makes the last lanes of two rows.
struct RowShuffles {
    std::array<std::array<char, 16>, 6> masks{};
    std::array<std::array<char, 16>, 6> constants{};
};

// Lanes 0-1 take their digits from the first 16 (of 32), lane 2 from digits 8-23, lanes 3-5
// from the last 16: the first digit each lane's source holds.
constexpr std::array<std::size_t, 6> laneSourceOffsets = {0, 0, 8, 16, 16, 16};

constexpr RowShuffles makeRowShuffles() {
    RowShuffles shuffles{};
    for (std::size_t lane = 0; lane < 6; ++lane) {
        for (std::size_t i = 0; i < 16; ++i) {
            const std::size_t position = std::min<std::size_t>(lane, 4) * 16 + i;
            const std::size_t inByte = position % 5;
            if (inByte == 2 || inByte == 3) {
                const std::size_t digit = 2 * (position / 5) + (inByte - 2);
                shuffles.masks[lane][i] = static_cast<char>(digit - laneSourceOffsets[lane]);
                shuffles.constants[lane][i] = 0;
            } else {
                shuffles.masks[lane][i] = static_cast<char>(0x80);
                shuffles.constants[lane][i] = rowTemplate[position];
            }
        }
    }
    return shuffles;
}

alignas(32) constexpr RowShuffles rowShuffles = makeRowShuffles();

ROMWEAVE_AVX2_FUNCTION inline __m256i twoLanes(const std::array<std::array<char, 16>, 6>& lanes,
                                               std::size_t first) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes[first].data()));
}

// 32 characters of a row's text, lanes firstLane and firstLane + 1, from their digits' source.
ROMWEAVE_AVX2_FUNCTION inline __m256i rowPiece(__m256i source, std::size_t firstLane) {
    return _mm256_or_si256(_mm256_shuffle_epi8(source, twoLanes(rowShuffles.masks, firstLane)),
                           twoLanes(rowShuffles.constants, firstLane));
}

// The digits of 16 bytes per lane: the first 16 digits of each lane's bytes, and the last 16.
struct RowDigitsAvx2 {
    __m256i firsts;
    __m256i seconds;
};

ROMWEAVE_AVX2_FUNCTION inline RowDigitsAvx2 rowDigitsAvx2(__m256i value) {
    const __m256i mask = _mm256_set1_epi8(0x0F);
    const __m256i digits =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(upperHexDigits)));
    const __m256i high = _mm256_shuffle_epi8(digits, _mm256_and_si256(_mm256_srli_epi16(value, 4), mask));
    const __m256i low = _mm256_shuffle_epi8(digits, _mm256_and_si256(value, mask));
    return {_mm256_unpacklo_epi8(high, low), _mm256_unpackhi_epi8(high, low)};
}

// The text of two rows' bytes (32 bytes), each 80 characters, at first and second.
ROMWEAVE_AVX2_FUNCTION inline void writeTwoByteRowsAvx2(const U8* bytes, char* first, char* second) {
    const RowDigitsAvx2 d = rowDigitsAvx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes)));
    const __m256i middles = _mm256_alignr_epi8(d.seconds, d.firsts, 8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(first),
                        rowPiece(_mm256_permute2x128_si256(d.firsts, d.firsts, 0x00), 0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(first + 32),
                        rowPiece(_mm256_permute2x128_si256(middles, d.seconds, 0x20), 2));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(second),
                        rowPiece(_mm256_permute2x128_si256(d.firsts, d.firsts, 0x11), 0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(second + 32),
                        rowPiece(_mm256_permute2x128_si256(middles, d.seconds, 0x31), 2));
    const __m256i lastLanes = rowPiece(d.seconds, 4);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(first + 64), _mm256_castsi256_si128(lastLanes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(second + 64), _mm256_extracti128_si256(lastLanes, 1));
}

// One row's bytes: the two-row text with the second lane's bytes (and text) the same.
ROMWEAVE_AVX2_FUNCTION inline void writeByteRowAvx2(const U8* bytes, char* out) {
    const RowDigitsAvx2 d =
        rowDigitsAvx2(_mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes))));
    const __m256i middles = _mm256_alignr_epi8(d.seconds, d.firsts, 8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), rowPiece(d.firsts, 0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32),
                        rowPiece(_mm256_permute2x128_si256(middles, d.seconds, 0x20), 2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 64), _mm256_castsi256_si128(rowPiece(d.seconds, 4)));
}

// Two rows at a time, so that one 32-byte step makes the digits of both.
template <bool wide>
ROMWEAVE_NOINLINE ROMWEAVE_AVX2_FUNCTION char* writeFullRowsAvx2(const U8* bytes, U32 first, std::size_t rows,
                                                                 char* out) {
    const RowComment<wide> comment = rowCommentFor<wide>(first);
    for (; rows >= 2; rows -= 2, first += 32, bytes += 32) {
        char* firstBytes = writeRowAddressComment<wide>(comment, first, out);
        char* secondBytes = writeRowAddressComment<wide>(comment, first + 16,
                                                         firstBytes + byteRowLength + outputLineEndLength);
        writeTwoByteRowsAvx2(bytes, firstBytes, secondBytes);
        std::memcpy(firstBytes + byteRowLength, outputLineEnd, outputLineEndLength);
        std::memcpy(secondBytes + byteRowLength, outputLineEnd, outputLineEndLength);
        out = secondBytes + byteRowLength + outputLineEndLength;
    }
    ROMWEAVE_FULL_ROWS_LOOP(writeByteRowAvx2);
}

ROMWEAVE_NOINLINE ROMWEAVE_AVX2_FUNCTION void fillErasedAvx2(U8* bytes, std::size_t size) {
    const __m256i erased = _mm256_set1_epi8(static_cast<char>(0xFF));
    std::size_t i = 0;
    // Four stores a step: the loop's own instructions would otherwise be as many as the stores.
    for (; i + 128 <= size; i += 128) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + i), erased);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + i + 32), erased);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + i + 64), erased);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + i + 96), erased);
    }
    for (; i + 32 <= size; i += 32) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + i), erased);
    }
    fillErasedSse2(bytes + i, size - i);
}

#if !defined(_MSC_VER) || defined(__clang__)
// XCR0: which register states the operating system saves; bits 1 and 2 are SSE and AVX.
__attribute__((target("xsave"))) unsigned long long readExtendedControlRegister() {
    return _xgetbv(0);
}
#endif

// The AVX2 path is compiled for BMI1 and BMI2 too, which every processor with AVX2 also has:
// leaf 7's EBX bits 3 (BMI1), 5 (AVX2) and 8 (BMI2).
constexpr unsigned avx2AndBmi = 1u << 3 | 1u << 5 | 1u << 8;

bool processorHasAvx2() noexcept {
#if defined(_MSC_VER) && !defined(__clang__)
    int registers[4];
    __cpuid(registers, 0);
    if (registers[0] < 7) {
        return false;
    }
    __cpuid(registers, 1);
    const bool osSavesYmm = (registers[2] & (1 << 27)) != 0 && (_xgetbv(0) & 6) == 6;
    __cpuidex(registers, 7, 0);
    return osSavesYmm && (registers[1] & avx2AndBmi) == avx2AndBmi;
#else
    // Three CPUID queries, as above: libgcc's full probe makes many more, and each one traps to
    // the hypervisor in a virtual machine, which a short run notices.
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    if (__get_cpuid_max(0, nullptr) < 7 || !__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        return false;
    }
    const bool osSavesYmm = (ecx & bit_OSXSAVE) != 0 && (readExtendedControlRegister() & 6) == 6;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return osSavesYmm && (ebx & avx2AndBmi) == avx2AndBmi;
#endif
}

CodePath detectBestCodePath() noexcept {
    return processorHasAvx2() ? CodePath::avx2 : CodePath::sse2;
}

#else

CodePath detectBestCodePath() noexcept {
    return CodePath::scalar;
}

#endif

const CodePath bestPath = detectBestCodePath();
CodePath activePath = bestPath;

} // namespace

CodePath bestCodePath() {
    return bestPath;
}

CodePath currentCodePath() {
    return activePath;
}

bool useCodePath(CodePath path) {
    if (path == CodePath::avx2 && bestPath != CodePath::avx2) {
        return false;
    }
    if (path == CodePath::sse2 && bestPath == CodePath::scalar) {
        return false;
    }
    activePath = path;
    return true;
}

void decodeHexPairs(const char* digits, std::size_t count, U8* target) {
    switch (activePath) {
#ifdef ROMWEAVE_X86_64
    case CodePath::avx2:
        decodeHexPairsAvx2(digits, count, target);
        return;
    case CodePath::sse2:
        decodeHexPairsSse2(digits, count, target);
        return;
#endif
    default:
        decodeHexPairsScalar(digits, count, target);
    }
}

// Each format's record loop on the path in use, plain or checking.
#ifdef ROMWEAVE_X86_64
#define ROMWEAVE_DISPATCH_LOOP(plain, checked)                                                               \
    switch (activePath) {                                                                                    \
    case CodePath::avx2:                                                                                     \
        return run.strict ? checked##Avx2(text, length, run) : plain##Avx2(text, length, run);               \
    case CodePath::sse2:                                                                                     \
        return run.strict ? checked##Sse2(text, length, run) : plain##Sse2(text, length, run);               \
    default:                                                                                                 \
        return run.strict ? checked##Scalar(text, length, run) : plain##Scalar(text, length, run);           \
    }
#else
#define ROMWEAVE_DISPATCH_LOOP(plain, checked)                                                               \
    return run.strict ? checked##Scalar(text, length, run) : plain##Scalar(text, length, run)
#endif

std::size_t storeUsualSRecords(const char* text, std::size_t length, RecordRun& run) {
    ROMWEAVE_DISPATCH_LOOP(storeSRecords, storeCheckedSRecords);
}

std::size_t storeUsualWideSRecords(const char* text, std::size_t length, RecordRun& run) {
    ROMWEAVE_DISPATCH_LOOP(storeWideSRecords, storeCheckedWideSRecords);
}

std::size_t storeUsualS2Records(const char* text, std::size_t length, RecordRun& run) {
    ROMWEAVE_DISPATCH_LOOP(storeS2Records, storeCheckedS2Records);
}

std::size_t storeUsualS3Records(const char* text, std::size_t length, RecordRun& run) {
    ROMWEAVE_DISPATCH_LOOP(storeS3Records, storeCheckedS3Records);
}

std::size_t storeUsualIntelHexRecords(const char* text, std::size_t length, RecordRun& run) {
    ROMWEAVE_DISPATCH_LOOP(storeIntelHex, storeCheckedIntelHex);
}

std::size_t storeUsualWideIntelHexRecords(const char* text, std::size_t length, RecordRun& run) {
    ROMWEAVE_DISPATCH_LOOP(storeWideIntelHex, storeCheckedWideIntelHex);
}

template <bool wide> char* writeFullRowsWith(const U8* bytes, U32 first, std::size_t rows, char* out) {
    switch (activePath) {
#ifdef ROMWEAVE_X86_64
    case CodePath::avx2:
        return writeFullRowsAvx2<wide>(bytes, first, rows, out);
    case CodePath::sse2:
        return writeFullRowsSse2<wide>(bytes, first, rows, out);
#endif
    default:
        return writeFullRowsScalar<wide>(bytes, first, rows, out);
    }
}

char* writeFullRows(const U8* bytes, U32 first, std::size_t rows, char* out, bool wideAddresses) {
    if (!wideAddresses) {
        return writeFullRowsWith<false>(bytes, first, rows, out);
    }
    // One call per block of 64 KiB, whose rows share their high four digits.
    while (rows > 0) {
        const std::size_t inBlock = std::min<std::size_t>(rows, (0x10000 - (first & 0xFFFF)) / 16);
        out = writeFullRowsWith<true>(bytes, first, inBlock, out);
        bytes += 16 * inBlock;
        first += static_cast<U32>(16 * inBlock);
        rows -= inBlock;
    }
    return out;
}

void fillErased(U8* bytes, std::size_t size) {
    switch (activePath) {
#ifdef ROMWEAVE_X86_64
    case CodePath::avx2:
        fillErasedAvx2(bytes, size);
        return;
    case CodePath::sse2:
        fillErasedSse2(bytes, size);
        return;
#endif
    default:
        std::memset(bytes, 0xFF, size);
    }
}
