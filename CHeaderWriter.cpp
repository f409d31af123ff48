// The companion header: written once the table is complete, since it holds the image count.
#include "CHeaderWriter.h"
#include "CSourceWriter.h"
#include "Common.h"
#include "RunSettings.h"

namespace {

// Who gives the types, in the header's opening comment.
const char* typesNote() {
    if (runSettings.types == CTypes::stdint) {
        return "   Its types are <stdint.h>'s, which it includes itself. */\n";
    }
    return readsWideAddresses()
               ? "   U8 and U32 are the including program's: define them before this file. */\n"
               : "   U8 and U16 are the including program's: define them before this file. */\n";
}

} // namespace

std::string cHeaderText() {
    const std::string guard = definedName("FLASH_IMAGES_H");
    const std::string count = definedName("FLASH_IMAGE_COUNT");
    // C has no array of size 0: the tables of a run without an image are declared without one.
    const std::string size = flashImageNumber > 0 ? count : "";
    std::string text = "/* The flash image table that romweave wrote with this header.\n" +
                       std::string(typesNote()) + "#ifndef " + guard + "\n#define " + guard + "\n\n";
    if (runSettings.types == CTypes::stdint) {
        text += "#include <stdint.h>\n\n";
    }
    text += flashImageTypedef(true);
    text += "/* The number of rows in " + definedName("flashImages") + ", a constant expression. */\n";
    text += "#define " + count + " " + std::to_string(flashImageNumber) + "\n\n";
    text += "extern " + tableTypeText() + " " + definedName("flashImages") + "[" + size + "];\n";
    text += imageArrayDeclarations();
    if (runSettings.crc32) {
        text += "/* The CRC-32 (IEEE 802.3, as zlib) of each image's bytes, in table order. */\n";
        text += "extern " + storageText() + "const unsigned long " + definedName("flashImageCrc32") + "[" +
                size + "];\n";
    }
    return text + "\n#endif\n";
}

void writeCHeaderFile(OutputFile& output) {
    // The output's own line ends, as the C source has them.
    const std::string text = withOutputLineEnds(cHeaderText());
    writeOutput(output, text.data(), text.size());
}
