/* Both generated C files in this one translation unit: their prefixes keep them apart. With U8
   and U16 types, types.h comes first through -include. */
#include "boot.c"
#include "app.c"
#include "print-rows.h"

int main(void)
{
    PRINT_TABLE(boot_, sizeof boot_flashImages / sizeof boot_flashImages[0]);
    PRINT_TABLE(app_, sizeof app_flashImages / sizeof app_flashImages[0]);
    return 0;
}
