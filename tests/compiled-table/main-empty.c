/* Sees a table without images through its header: the count is 0, and no array has size 0. */
#include "none.h"

int main(void)
{
    return none_FLASH_IMAGE_COUNT;
}
