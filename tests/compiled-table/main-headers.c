/* Sees the two tables through their headers only; the counts size arrays, so they must be
   constant expressions. With U8 and U16 types, types.h comes first through -include. */
#include "boot.h"
#include "app.h"
#include "print-rows.h"

char bootRows[boot_FLASH_IMAGE_COUNT];
char appRows[app_FLASH_IMAGE_COUNT];

int main(void)
{
    PRINT_TABLE(boot_, sizeof bootRows);
    PRINT_TABLE(app_, sizeof appRows);
    return 0;
}
