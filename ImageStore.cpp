// The image being loaded: the 16-bit reading's fixed 64 KiB buffer, or the 32-bit reading's window
// over the image's span, which grows as records land outside it and never holds the 4 GiB space.
#include "ImageStore.h"
#include "RunSettings.h"

#include <cstring>
#include <new>
#include <vector>

ImageWindow imageWindow;

namespace {

// The 32-bit reading's bytes, all of them allocated and kept from one image to the next, so that
// the images of one run reuse one block of memory; the window uses its first imageWindow.size.
std::vector<U8> windowStorage;
bool allocationFailed = false;
// The largest window an image of this run needed: the next one starts with as much, since the
// images of one run tend to be alike.
std::uint64_t largestWindow = 0;

// No window is smaller: the wide record loops merge 16 bytes at a time inside it.
constexpr std::uint64_t smallestWindow = 1 << 16;

// Moves the window to [base, base + size), keeping every byte of the old one that the new one
// covers; what it adds reads 0xFF. False, and the window as it was, when memory runs out.
bool placeWindow(std::uint64_t base, std::uint64_t size) {
    const std::uint64_t oldBase = imageWindow.base;
    const std::uint64_t keptFirst = std::max(oldBase, base);
    const std::uint64_t keptEnd = std::max(keptFirst, std::min(oldBase + imageWindow.size, base + size));
    const auto keptLength = static_cast<std::size_t>(keptEnd - keptFirst);
    const auto from = static_cast<std::size_t>(keptFirst - oldBase);
    const auto to = static_cast<std::size_t>(keptFirst - base);
    const auto length = static_cast<std::size_t>(size);
    if (length > windowStorage.size()) {
        std::vector<U8> grown;
        try {
            grown.resize(length);
        } catch (const std::bad_alloc&) {
            return false;
        }
        if (keptLength > 0) {
            std::memcpy(grown.data() + to, windowStorage.data() + from, keptLength);
        }
        windowStorage.swap(grown);
    } else if (keptLength > 0) {
        std::memmove(windowStorage.data() + to, windowStorage.data() + from, keptLength);
    }
    U8* bytes = windowStorage.data();
    fillErased(bytes, to);
    fillErased(bytes + to + keptLength, length - to - keptLength);
    imageWindow = {bytes, static_cast<U32>(base), static_cast<U32>(size)};
    largestWindow = std::max(largestWindow, size);
    return true;
}

// A window over [first, end), the span with the bytes to come, with room for as much again in
// the direction it grew (or for the largest image so far), so that an image read in either
// address order moves its window a few times only. It never holds more than the limit allows;
// near the top of the space it may reach past 0xFFFFFFFF, where no byte is ever stored.
bool growWindow(std::uint64_t first, std::uint64_t end) {
    const std::uint64_t spanSize = end - first;
    const std::uint64_t largest = std::max<std::uint64_t>(runSettings.maxImageSize, smallestWindow);
    const std::uint64_t wanted = std::max({smallestWindow, 2 * spanSize, largestWindow});
    const std::uint64_t size = std::max(spanSize, std::min(largest, wanted));
    const bool growsDown = imageWindow.size != 0 && first < imageWindow.base;
    std::uint64_t base = first;
    if (growsDown) {
        base = end > size ? end - size : 0;
    }
    return placeWindow(base, size);
}

} // namespace

void startImageWindow() {
    allocationFailed = false;
    if (runSettings.addressBits == 32) {
        imageWindow = {windowStorage.data(), 0, 0};
        return;
    }
    fillErased(flashImage, sizeof flashImage);
    imageWindow = {flashImage, 0, flashImageSize};
}

U8* imageTarget(U32 addr, std::size_t count, const AddressSpan& span) {
    const U32 offset = addr - imageWindow.base;
    if (std::uint64_t{offset} + count <= imageWindow.size) {
        return imageWindow.bytes + offset;
    }
    // The span with these bytes.
    std::uint64_t first = addr;
    std::uint64_t end = std::uint64_t{addr} + count;
    if (span.firstAddr <= span.lastAddr) {
        first = std::min<std::uint64_t>(first, span.firstAddr);
        end = std::max<std::uint64_t>(end, std::uint64_t{span.lastAddr} + 1);
    }
    if (end - first > runSettings.maxImageSize || allocationFailed) {
        return nullptr;
    }
    if (!growWindow(first, end)) {
        allocationFailed = true;
        return nullptr;
    }
    return imageWindow.bytes + (addr - imageWindow.base);
}

bool imageWindowFailed() {
    return allocationFailed;
}
