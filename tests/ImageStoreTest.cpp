// The 32-bit reading's window over an image's span: where it lies and when it refuses bytes.
#include "ImageStore.h"
#include "RunSettings.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

class ImageWindowTest : public testing::Test {
  protected:
    void SetUp() override {
        RunSettings settings;
        settings.addressBits = 32;
        startRun(settings);
        startImageWindow();
    }
    void TearDown() override {
        startRun(RunSettings{});
        imageWindow = ImageWindow{};
    }

    // Stores count bytes at addr as the loader does, widening span.
    U8* store(U32 addr, std::size_t count) {
        U8* target = imageTarget(addr, count, span);
        span.firstAddr = std::min(span.firstAddr, addr);
        span.lastAddr = std::max(span.lastAddr, static_cast<U32>(addr + count - 1));
        return target;
    }

    AddressSpan span{0xFFFFFFFF, 0};
};

// A window placed for bytes at the top of the space stops below 0xFFFFFFFF, so that bytes at
// address 0 lie outside it and widen the span past the limit instead of landing in it.
TEST_F(ImageWindowTest, WindowAtTheTopDoesNotReachRoundToAddressZero) {
    ASSERT_NE(store(0xFFFFFF00, 16), nullptr);
    EXPECT_LE(std::uint64_t{imageWindow.base} + imageWindow.size, 0xFFFFFFFFu);
    EXPECT_LE(imageWindow.base, 0xFFFFFF00u);
    EXPECT_EQ(store(0x10, 16), nullptr);
}

// Bytes on either side in turn: the window keeps what it had and doubles, so it moves only a
// few times, and every byte stays where it was stored.
TEST_F(ImageWindowTest, BytesOnEitherSideInTurnMoveTheWindowAFewTimesOnly) {
    const U32 middle = 0x08800000;
    int moves = 0;
    for (U32 k = 0; k < 40000; ++k) {
        for (const U32 addr : {middle - 32 * k, middle + 32 * k}) {
            const U32 oldBase = imageWindow.base;
            const U32 oldSize = imageWindow.size;
            U8* target = store(addr, 1);
            ASSERT_NE(target, nullptr);
            *target = static_cast<U8>(k);
            moves += imageWindow.base != oldBase || imageWindow.size != oldSize;
        }
    }
    EXPECT_LE(moves, 40);
    for (U32 k = 0; k < 40000; k += 997) {
        EXPECT_EQ(imageByteAt(middle - 32 * k), static_cast<U8>(k));
        EXPECT_EQ(imageByteAt(middle + 32 * k), static_cast<U8>(k));
    }
}

} // namespace
