/* Links with the two tables in code memory; images.py reads the count that sized the arrays
   back from the linked image. U8 and U16, where the tables use them, come as -D macros. */
#include "boot.h"
#include "app.h"

char bootRows[boot_FLASH_IMAGE_COUNT];
char appRows[app_FLASH_IMAGE_COUNT];
__code const unsigned char boot_countSeen = sizeof bootRows;
__code const unsigned char app_countSeen = sizeof appRows;
volatile unsigned char sink;

void main(void)
{
    sink = boot_flashImages[0].data[0] + app_flashImages[1].data[0];
}
