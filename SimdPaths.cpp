// The loader's hex decoding and the writer's full rows: scalar, SSE2 and AVX2, chosen once per
// process; the tests run every path over the same cases.
#include "SimdPaths.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(_M_X64)
#define ROMWEAVE_X86_64 1
#include <immintrin.h>
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#define ROMWEAVE_AVX2_FUNCTION
#else
#define ROMWEAVE_AVX2_FUNCTION __attribute__((target("avx2")))
#endif
#endif

#if defined(_MSC_VER) && !defined(__clang__)
#define ROMWEAVE_NOINLINE __declspec(noinline)
#else
#define ROMWEAVE_NOINLINE __attribute__((noinline))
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

// One loop per path, so that each row function is inlined with its constants kept in registers.
#define ROMWEAVE_FULL_ROWS_LOOP(writeRow)                                                                    \
    for (std::size_t row = 0; row < rows; ++row, first += 16) {                                              \
        char* bytesText = writeAddressComment(first, out);                                                   \
        writeRow(image + first, bytesText);                                                                  \
        std::memcpy(bytesText + byteRowLength, outputLineEnd, outputLineEndLength);                          \
        out = bytesText + byteRowLength + outputLineEndLength;                                               \
    }                                                                                                        \
    return out

// Also the tail that a wider step leaves; kept out of line, so that the wide loops need no
// registers saved for it.
ROMWEAVE_NOINLINE void decodeHexPairsScalar(const char* digits, std::size_t count, U8* target) {
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned high = hexValues[static_cast<unsigned char>(digits[2 * i])];
        const unsigned low = hexValues[static_cast<unsigned char>(digits[2 * i + 1])];
        target[i] = static_cast<U8>(high << 4 | low);
    }
}

inline void writeByteRowScalar(const U8* bytes, char* out) {
    std::memcpy(out, rowTemplate.data(), byteRowLength);
    for (std::size_t i = 0; i < 16; ++i) {
        std::memcpy(out + 5 * i + 2, digitPairs[bytes[i]].data(), 2);
    }
}

ROMWEAVE_NOINLINE char* writeFullRowsScalar(const U8* image, unsigned first, std::size_t rows, char* out) {
    ROMWEAVE_FULL_ROWS_LOOP(writeByteRowScalar);
}

#ifdef ROMWEAVE_X86_64

// The nibble value of each of 16 characters, 0 for a character that is no hex digit.
inline __m128i nibblesSse2(__m128i c) {
    const __m128i digit = _mm_sub_epi8(c, _mm_set1_epi8('0'));
    const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(9)), digit);
    // 'A'-'F' and 'a'-'f' both land on 0-5; nothing else does.
    const __m128i letter = _mm_sub_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    const __m128i isLetter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter);
    return _mm_or_si128(_mm_and_si128(isDigit, digit),
                        _mm_and_si128(isLetter, _mm_add_epi8(letter, _mm_set1_epi8(10))));
}

// 16 characters to 8 bytes, each in the low half of a 16-bit lane.
inline __m128i pairsSse2(const char* digits) {
    const __m128i nibbles = nibblesSse2(_mm_loadu_si128(reinterpret_cast<const __m128i*>(digits)));
    const __m128i high = _mm_slli_epi16(_mm_and_si128(nibbles, _mm_set1_epi16(0x00FF)), 4);
    return _mm_or_si128(high, _mm_srli_epi16(nibbles, 8));
}

ROMWEAVE_NOINLINE void decodeHexPairsSse2(const char* digits, std::size_t count, U8* target) {
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i bytes = _mm_packus_epi16(pairsSse2(digits + 2 * i), pairsSse2(digits + 2 * i + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + i), bytes);
    }
    if (i < count) {
        decodeHexPairsScalar(digits + 2 * i, count - i, target + i);
    }
}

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

ROMWEAVE_NOINLINE char* writeFullRowsSse2(const U8* image, unsigned first, std::size_t rows, char* out) {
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

ROMWEAVE_AVX2_FUNCTION inline __m256i nibblesAvx2(__m256i c) {
    const __m256i digit = _mm256_sub_epi8(c, _mm256_set1_epi8('0'));
    const __m256i isDigit = _mm256_cmpeq_epi8(_mm256_min_epu8(digit, _mm256_set1_epi8(9)), digit);
    const __m256i letter = _mm256_sub_epi8(_mm256_or_si256(c, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('a'));
    const __m256i isLetter = _mm256_cmpeq_epi8(_mm256_min_epu8(letter, _mm256_set1_epi8(5)), letter);
    return _mm256_or_si256(_mm256_and_si256(isDigit, digit),
                           _mm256_and_si256(isLetter, _mm256_add_epi8(letter, _mm256_set1_epi8(10))));
}

// 32 characters to 16 bytes: pairs of nibbles, first one high, by one multiply-add.
ROMWEAVE_AVX2_FUNCTION inline __m256i pairsAvx2(const char* digits) {
    const __m256i nibbles = nibblesAvx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(digits)));
    return _mm256_maddubs_epi16(nibbles, _mm256_set1_epi16(0x0110));
}

ROMWEAVE_NOINLINE ROMWEAVE_AVX2_FUNCTION void decodeHexPairsAvx2(const char* digits, std::size_t count,
                                                                 U8* target) {
    std::size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m256i packed = _mm256_packus_epi16(pairsAvx2(digits + 2 * i), pairsAvx2(digits + 2 * i + 32));
        // packus works within 128-bit lanes; put the four quarters back in order.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + i), _mm256_permute4x64_epi64(packed, 0xD8));
    }
    if (i + 16 <= count) {
        const __m256i pairs = pairsAvx2(digits + 2 * i);
        const __m128i bytes =
            _mm_packus_epi16(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + i), bytes);
        i += 16;
    }
    if (i < count) {
        decodeHexPairsScalar(digits + 2 * i, count - i, target + i);
    }
}

// For each 16-character piece of a row, where its digits come from in the 16-byte source the
// piece is shuffled from (0x80: a constant character of the template).
struct RowShuffles {
    std::array<std::array<char, 16>, 5> masks{};
    std::array<std::array<char, 16>, 5> constants{};
};

// Pieces 0-1 take their digits from the first 8 pairs, piece 2 from pairs 4-11, pieces 3-4 from
// the last 8: the source offsets, in digit characters, of each piece.
constexpr std::array<std::size_t, 5> pieceSourceOffsets = {0, 0, 8, 16, 16};

constexpr RowShuffles makeRowShuffles() {
    RowShuffles shuffles{};
    for (std::size_t piece = 0; piece < 5; ++piece) {
        for (std::size_t lane = 0; lane < 16; ++lane) {
            const std::size_t position = piece * 16 + lane;
            const std::size_t inByte = position % 5;
            if (inByte == 2 || inByte == 3) {
                const std::size_t digit = 2 * (position / 5) + (inByte - 2);
                shuffles.masks[piece][lane] = static_cast<char>(digit - pieceSourceOffsets[piece]);
                shuffles.constants[piece][lane] = 0;
            } else {
                shuffles.masks[piece][lane] = static_cast<char>(0x80);
                shuffles.constants[piece][lane] = rowTemplate[position];
            }
        }
    }
    return shuffles;
}

constexpr RowShuffles rowShuffles = makeRowShuffles();

ROMWEAVE_AVX2_FUNCTION inline void writeByteRowAvx2(const U8* bytes, char* out) {
    const __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const __m128i mask = _mm_set1_epi8(0x0F);
    const __m128i digits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upperHexDigits));
    const __m128i high = _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(value, 4), mask));
    const __m128i low = _mm_shuffle_epi8(digits, _mm_and_si128(value, mask));
    const __m128i first = _mm_unpacklo_epi8(high, low);
    const __m128i second = _mm_unpackhi_epi8(high, low);
    const __m128i sources[5] = {first, first, _mm_alignr_epi8(second, first, 8), second, second};
    for (std::size_t piece = 0; piece < 5; ++piece) {
        const __m128i shuffle =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(rowShuffles.masks[piece].data()));
        const __m128i constant =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(rowShuffles.constants[piece].data()));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * piece),
                         _mm_or_si128(_mm_shuffle_epi8(sources[piece], shuffle), constant));
    }
}

ROMWEAVE_NOINLINE ROMWEAVE_AVX2_FUNCTION char* writeFullRowsAvx2(const U8* image, unsigned first,
                                                                 std::size_t rows, char* out) {
    ROMWEAVE_FULL_ROWS_LOOP(writeByteRowAvx2);
}

ROMWEAVE_NOINLINE ROMWEAVE_AVX2_FUNCTION void fillErasedAvx2(U8* bytes, std::size_t size) {
    const __m256i erased = _mm256_set1_epi8(static_cast<char>(0xFF));
    std::size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + i), erased);
    }
    fillErasedSse2(bytes + i, size - i);
}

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
    return osSavesYmm && (registers[1] & (1 << 5)) != 0;
#else
    // This runs during static initialisation, possibly before the run-time's own CPU probe.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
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

char* writeFullRows(const U8* image, unsigned first, std::size_t rows, char* out) {
    switch (activePath) {
#ifdef ROMWEAVE_X86_64
    case CodePath::avx2:
        return writeFullRowsAvx2(image, first, rows, out);
    case CodePath::sse2:
        return writeFullRowsSse2(image, first, rows, out);
#endif
    default:
        return writeFullRowsScalar(image, first, rows, out);
    }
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
