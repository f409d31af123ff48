// The C source writer on its own: each image's array, the trailer with its table, and the
// escaping of file names in comments, checked against exact text.
#include "CSourceWriter.h"
#include "RunSettings.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Runs a writer into a temporary stream and gives what it wrote.
template <typename Writer> std::string captured(Writer write) {
    std::FILE* fp = std::tmpfile();
    OutputFile output = streamOutput(fp);
    write(output);
    // Has to come before ftell, which gives the text's length: bytes still held in output would be
    // missing from it.
    flushCSourceOutput(output);
    std::string text(static_cast<std::size_t>(std::ftell(fp)), '\0');
    std::rewind(fp);
    const std::size_t got = std::fread(text.data(), 1, text.size(), fp);
    std::fclose(fp);
    text.resize(got);
    return withLfLineEnds(text);
}

// Makes bytes the only data in an otherwise erased (0xFF) flash and describes them in the given
// slot. The fourth field is the last address, inclusive: five bytes from 0x0E end at 0x12. So
// bytes must not be empty and must fit in flashImage after first.
void setImage(int slot, unsigned first, const std::vector<U8>& bytes, const std::string& name) {
    std::memset(flashImage, 0xFF, sizeof flashImage);
    std::memcpy(flashImage + first, bytes.data(), bytes.size());
    flashImages[slot] =
        FlashImage{0xFF, 0xFF, static_cast<U16>(first), static_cast<U16>(first + bytes.size() - 1), name};
    // The array writer takes this as the slot to write, while the trailer writer takes it as the
    // number of rows, so trailer tests set it again.
    flashImageNumber = slot;
}

std::string arrayOf(int slot, unsigned first, const std::vector<U8>& bytes, const std::string& name) {
    setImage(slot, first, bytes, name);
    return captured(writeCSourceFile);
}

// Rows break at addresses divisible by 16, not after 16 bytes: 0x0E and 0x0F fill the first row,
// and 0x10 starts the next.
TEST(ArrayWriterTest, WorkedExample) {
    EXPECT_EQ(arrayOf(0, 0x0E, {1, 2, 3, 4, 5}, "boot.s19"), "U8 flashImage0[] = { // from boot.s19 \n"
                                                             "/* 0x000E */ 0x01,0x02,\n"
                                                             "/* 0x0010 */ 0x03,0x04,0x05,};\n\n");
}

// The 18 bytes cover 0x1230 to 0x1241, one full row and two bytes more. The 0xFF bytes between the
// two set ones are written out like data.
TEST(ArrayWriterTest, AlignedStartHasOneCommentAndGapsShowErased) {
    std::vector<U8> bytes(18, 0xFF);
    bytes[0] = 0xA0;
    bytes[17] = 0x0B;
    EXPECT_EQ(
        arrayOf(3, 0x1230, bytes, "app.s19"),
        "U8 flashImage3[] = { // from app.s19 \n"
        "/* 0x1230 */ 0xA0,0xFF,0xFF,0xFF,0xFF,0xFF,0xFF,0xFF,0xFF,0xFF,0xFF,0xFF,0xFF,0xFF,0xFF,0xFF,\n"
        "/* 0x1240 */ 0xFF,0x0B,};\n\n");
}

// 0xAB5F is the last address of its 16-byte block, so the row ends right after the byte and the
// brace lands on the next line.
TEST(ArrayWriterTest, SingleByteEndingABlockClosesOnARowOfItsOwn) {
    EXPECT_EQ(arrayOf(1, 0xAB5F, {0x3C}, "one.s19"),
              "U8 flashImage1[] = { // from one.s19 \n/* 0xAB5F */ 0x3C,\n};\n\n");
}

// 0xFFFF bytes are 4095 rows of 16 and one of 15. The newlines are one for the heading, 4095 for
// the full rows and two after the closing brace, which shares the short row.
TEST(ArrayWriterTest, FullImageHas4096RowsTheLastOneByteShort) {
    std::vector<U8> bytes(0xFFFF);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<U8>(i * 7);
    }
    const std::string text = arrayOf(0, 0, bytes, "full.s19");
    ASSERT_EQ(text, arrayText(0, "full.s19", 0, std::vector<unsigned>(bytes.begin(), bytes.end())));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 4095 + 2);
}

// A first address above the last marks an image without data. The array still gets one 0xFF, since
// C before C23 has no empty initializer.
TEST(ArrayWriterTest, EmptyImageGetsAValidInitializer) {
    flashImages[2] = FlashImage{0xFF, 0xFF, 0xFFFF, 0x0000, "empty.s19"};
    flashImageNumber = 2;
    EXPECT_EQ(captured(writeCSourceFile),
              "U8 flashImage2[] = { // from empty.s19 \n"
              "0xFF, // empty image: no byte lies below the protected start address\n"
              "};\n\n");
}

// Relies on startRun to forget the images that earlier tests left behind; otherwise their rows
// would show up here.
TEST(TrailerWriterTest, NoImagesGiveAnEmptyTable) {
    startRun(RunSettings{});
    EXPECT_EQ(withoutBuildStamp(captured(writeCSourceTrailer)),
              std::string("// STAMP\n") + flashImageTypeText +
                  "FlashImage flashImages[] = {\n // HW v  SW v  Load a   Size\n};\n\n");
}

// Size is last - first + 1: 0x0012 - 0x000E + 1 = 5, and 0xFFFE - 0 + 1 = 0xFFFF for the full
// image. The empty image shows zero for both load address and size, not its 0xFFFF marker.
TEST(TrailerWriterTest, RowsShowVersionsLoadAddressAndSize) {
    flashImages[0] = FlashImage{0x01, 0x2A, 0x000E, 0x0012, "boot.s19"};
    flashImages[1] = FlashImage{0xFF, 0xFF, 0xFFFF, 0x0000, "empty.s19"};
    flashImages[2] = FlashImage{0xC0, 0x07, 0x0000, 0xFFFE, "full.s19"};
    flashImageNumber = 3;
    EXPECT_EQ(withoutBuildStamp(captured(writeCSourceTrailer)),
              std::string("// STAMP\n") + flashImageTypeText +
                  "FlashImage flashImages[] = {\n // HW v  SW v  Load a   Size\n"
                  "   {0x01, 0x2A, 0x000E, 0x0005, flashImage0}, // Created from boot.s19\n"
                  "   {0xFF, 0xFF, 0x0000, 0x0000, flashImage1}, // Created from empty.s19\n"
                  "   {0xC0, 0x07, 0x0000, 0xFFFF, flashImage2}, // Created from full.s19\n"
                  "};\n\n");
    startRun(RunSettings{});
}

// The table is const wherever it is placed or <stdint.h> types it, and const only once.
TEST(TrailerWriterTest, TableIsConstWithStorageOrStdintTypes) {
    // table and array hold the expected declarations up to the " = {" that follows them.
    struct Case {
        CTypes types;
        std::string storage;
        std::string table;
        std::string array;
    };
    const Case cases[] = {
        {CTypes::user, "", "FlashImage flashImages[]", "U8 flashImage0[]"},
        {CTypes::user, "__code", "__code const FlashImage flashImages[]", "__code U8 flashImage0[]"},
        {CTypes::stdint, "", "const FlashImage flashImages[]", "const uint8_t flashImage0[]"},
        {CTypes::stdint, "__code", "__code const FlashImage flashImages[]",
         "__code const uint8_t flashImage0[]"},
    };
    for (const Case& c : cases) {
        RunSettings settings;
        settings.types = c.types;
        settings.storage = c.storage;
        startRun(settings);
        setImage(0, 0x10, {0x01}, "a.s19");
        const std::string array = captured(writeCSourceFile);
        EXPECT_EQ(array.substr(0, array.find(" = {")), c.array) << c.storage;
        // Turns slot 0 into a count of one, so that the trailer has a row for the image.
        flashImageNumber = 1;
        const std::string trailer = captured(writeCSourceTrailer);
        // The leading newline ties the match to the start of a line, so an extra qualifier in
        // front of the declaration fails too.
        EXPECT_NE(trailer.find("\n" + c.table + " = {\n"), std::string::npos) << trailer;
    }
    // The settings are global, so the defaults are put back for the tests that run after this one.
    startRun(RunSettings{});
}

// A newline would end a // comment, and a backslash at the end of the line would pull the next
// line into it. Control characters and DEL become \x and two hex digits, while bytes of UTF-8
// letters pass unchanged.
TEST(CommentSafeNameTest, EscapesWhatCouldEndOrSpliceAComment) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain-name_1.s19", "plain-name_1.s19"},
        {"line\nend.s19", "line\\x0Aend.s19"},
        {"ends-in-backslash\\", "ends-in-backslash\\x5C"},
        {"tab\tcr\r.s19", "tab\\x09cr\\x0D.s19"},
        {"del\x7f", "del\\x7F"},
        {"what?.s19", "what?.s19"},
        {"utf8-\xc3\xa9.s19", "utf8-\xc3\xa9.s19"},
    };
    for (const auto& [name, safe] : cases) {
        EXPECT_EQ(commentSafeName(name), safe) << name;
    }
}

TEST(ArrayWriterTest, NamesAreWrittenCommentSafe) {
    EXPECT_EQ(arrayOf(0, 0x10, {0x01}, "evil\\\nname"),
              "U8 flashImage0[] = { // from evil\\x5C\\x0Aname \n/* 0x0010 */ 0x01,};\n\n");
}

} // namespace
