/* Links the table directly and through both libraries. */
#include <stdio.h>

#include "graph.h"
#include "table.h"

int main(void) {
    printRows();
    printf("total %lu of %u images\n", totalSize(), (unsigned)g_FLASH_IMAGE_COUNT);
    return 0;
}
