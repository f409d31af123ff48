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

// The end of the addresses a byte may be stored at: none at 0xFFFFFFFF, which lies at or above
// every protected start.
constexpr std::uint64_t storableEnd = 0xFFFFFFFF;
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

// A window over [first, end), the span with the bytes to come. It keeps all of the old window
// and is twice as large, the room on the side the bytes came (above, for an image's first
// bytes, or as large as the largest image so far): an image read in any address order moves
// its window a few times only. Where that would pass the limit, it is the limit's size, the
// span in its middle, so that the room on each side halves at most with each move. It lies
// below 0xFFFFFFFF, where the loops' 32-bit offsets cannot wrap.
bool growWindow(std::uint64_t first, std::uint64_t end) {
    const std::uint64_t largest = std::max<std::uint64_t>(runSettings.maxImageSize, smallestWindow);
    const bool empty = imageWindow.size == 0;
    const std::uint64_t oldBase = imageWindow.base;
    const std::uint64_t oldEnd = oldBase + imageWindow.size;
    const std::uint64_t keptFirst = empty ? first : std::min(oldBase, first);
    const std::uint64_t keptEnd = empty ? end : std::max(oldEnd, end);
    const std::uint64_t wanted =
        std::max({smallestWindow, 2 * (keptEnd - keptFirst), empty ? largestWindow : 0});
    std::uint64_t size = wanted;
    std::uint64_t base = keptFirst;
    if (wanted > largest) {
        size = std::max(largest, end - first);
        base = first - std::min(first, (size - (end - first)) / 2);
    } else if (!empty && first < oldBase) {
        base = keptEnd > size ? keptEnd - size : 0;
    }
    size = std::min(size, storableEnd);
    return placeWindow(std::min(base, storableEnd - size), size);
}

} // namespace

void startImageWindow() {
    allocationFailed = false;
    if (readsWideAddresses()) {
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
