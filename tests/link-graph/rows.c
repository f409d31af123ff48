/* Prints every row of the table as the generated C file writes it. */
#include <stdio.h>

#include "graph.h"
#include "table.h"

void printRows(void) {
    unsigned i;
    for (i = 0; i < g_FLASH_IMAGE_COUNT; ++i) {
        printf("{0x%02X, 0x%02X, 0x%04X, 0x%04X, g_flashImage%u}\n", (unsigned)g_flashImages[i].hardwareVersion,
               (unsigned)g_flashImages[i].softwareVersion, (unsigned)g_flashImages[i].loadAddr,
               (unsigned)g_flashImages[i].size, i);
    }
}
