/* Links with the two tables in __code; images.py reads the count that sized the arrays back
   from the linked image. */
#include "types.h"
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
