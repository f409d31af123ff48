// The inner loops of the loader and the writer, in a portable scalar form and, on x86-64, with
// SSE2 (always there) and AVX2 (chosen at run time where the processor has it, with BMI1 and
// BMI2). Every path produces the same bytes.
#ifndef ROMWEAVE_SIMDPATHS_H
#define ROMWEAVE_SIMDPATHS_H

#include "Common.h"
#include "HexDigits.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

enum class CodePath { scalar, sse2, avx2 };

// "/* 0xAAAA */ " of a row: a 16-character copy of the template (its last three characters
// overwritten by what follows, so out needs room for 16), then the four digits.
constexpr char addressCommentTemplate[16] = {'/', '*', ' ', '0', 'x', '0', '0', '0', '0', ' ', '*', '/', ' '};
constexpr std::size_t addressCommentLength = sizeof "/* 0xAAAA */ " - 1;
// "0xHH," of one byte.
constexpr std::size_t byteTextLength = sizeof "0xHH," - 1;

inline char* writeAddressComment(unsigned addr, char* out) {
    std::memcpy(out, addressCommentTemplate, sizeof addressCommentTemplate);
    std::memcpy(out + 5, digitPairs[(addr >> 8) & 0xFF].data(), 2);
    std::memcpy(out + 7, digitPairs[addr & 0xFF].data(), 2);
    return out + addressCommentLength;
}

// "/* 0xAAAAAAAA */ " of a row of the 32-bit reading, written as above (out needs room for 20).
constexpr char wideAddressCommentTemplate[20] = {'/', '*', ' ', '0', 'x', '0', '0', '0', '0',
                                                 '0', '0', '0', '0', ' ', '*', '/', ' '};
constexpr std::size_t wideAddressCommentLength = sizeof "/* 0xAAAAAAAA */ " - 1;

inline char* writeWideAddressComment(U32 addr, char* out) {
    std::memcpy(out, wideAddressCommentTemplate, sizeof wideAddressCommentTemplate);
    std::memcpy(out + 5, digitPairs[addr >> 24].data(), 2);
    std::memcpy(out + 7, digitPairs[(addr >> 16) & 0xFF].data(), 2);
    std::memcpy(out + 9, digitPairs[(addr >> 8) & 0xFF].data(), 2);
    std::memcpy(out + 11, digitPairs[addr & 0xFF].data(), 2);
    return out + wideAddressCommentLength;
}

// The fastest path this processor runs; the one in use until another is chosen.
CodePath bestCodePath();
CodePath currentCodePath();
// Chooses a path, for the tests; false (and no change) when the processor cannot run it.
bool useCodePath(CodePath path);

// Decodes count pairs of hex digits into count bytes; a character that is no hex digit
// decodes as 0. Reads exactly 2 * count characters and writes exactly count bytes.
void decodeHexPairs(const char* digits, std::size_t count, U8* target);

// What a record loop is given and what it keeps from one call to the next.
struct RecordRun {
    U32 protectedStart = 0;
    // The extended address in force (Intel HEX); 0 for S-records.
    U32 base = 0;
    // Takes only records whose every character is a hex digit and whose checksum is right,
    // which strict mode would not report; any other ends the loop, for the line reader.
    bool strict = false;
    // Where the 32-bit reading's loops store: address a's byte at window[a - windowBase], for a
    // below windowBase + windowSize; a record outside it ends the loop. The 16-bit reading's
    // loops store into flashImage.
    U8* window = nullptr;
    U32 windowBase = 0;
    U32 windowSize = 0;
    // The lowest and highest address stored so far (first above last: none).
    U32 firstAddr = 0xFFFF;
    U32 lastAddr = 0x0000;
    // Lines read so far; each record taken adds one.
    unsigned long lines = 0;
};

// Characters past the end of the text that the record loops may read (and then ignore): a head
// of 32 characters from the last character on, which an S3 record's pairs begin 4 after.
constexpr std::size_t usualRecordReadSlack = 32 + 4;

// Stores the S1 records that text begins with while each line is the usual record: "S1", a
// byte count of at least 4, exactly the characters it counts, then LF or CR LF, with no LF
// before, the whole line inside length (and one character after a LF without CR). Such a line
// stores what the line-by-line loader would store from it. Stops at the first line of any other kind (for
// the caller to read), and may stop at a record with a character that is no hex digit too (the
// AVX2 path does), and returns how many characters the records taken held.
std::size_t storeUsualSRecords(const char* text, std::size_t length, RecordRun& run);

// The same for Intel HEX data records of at least one data byte, at run.base plus their offset.
std::size_t storeUsualIntelHexRecords(const char* text, std::size_t length, RecordRun& run);

// The 32-bit reading's loops, which store into run's window: S1, S2 and S3 records (16-, 24- and
// 32-bit addresses, a byte count of at least 4, 5 and 6) and Intel HEX data records.
std::size_t storeUsualWideSRecords(const char* text, std::size_t length, RecordRun& run);
std::size_t storeUsualS2Records(const char* text, std::size_t length, RecordRun& run);
std::size_t storeUsualS3Records(const char* text, std::size_t length, RecordRun& run);
std::size_t storeUsualWideIntelHexRecords(const char* text, std::size_t length, RecordRun& run);

// Writes rows full text rows of bytes, the first at address first (a multiple of 16), each
// "/* 0xAAAA */ " (or, wideAddresses, "/* 0xAAAAAAAA */ "), "0xHH," for 16 bytes and a line end;
// returns the end of what it wrote.
constexpr std::size_t fullRowLength = addressCommentLength + 16 * byteTextLength + outputLineEndLength;
constexpr std::size_t wideFullRowLength =
    wideAddressCommentLength + 16 * byteTextLength + outputLineEndLength;
char* writeFullRows(const U8* bytes, U32 first, std::size_t rows, char* out, bool wideAddresses);

// Sets size bytes to the erased value 0xFF.
void fillErased(U8* bytes, std::size_t size);

#endif
