/* The bytes of all images together. */
#include "graph.h"
#include "table.h"

unsigned long totalSize(void) {
    unsigned long total = 0;
    unsigned i;
    for (i = 0; i < g_FLASH_IMAGE_COUNT; ++i) {
        total += g_flashImages[i].size;
    }
    return total;
}
