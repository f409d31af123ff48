/* A Cortex-M program in one flash region, FLASH_ORIGIN and FLASH_LENGTH given to the linker
   (-Wl,--defsym=...): the programmer takes the flash from 0x08000000, the board's application
   its slot from 0x08004000. The vector table comes first, the constants stay in flash, and an
   application's version block takes the slot's last 16 bytes. */
MEMORY
{
    FLASH (rx) : ORIGIN = FLASH_ORIGIN, LENGTH = FLASH_LENGTH
    RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 64K
}

SECTIONS
{
    .text :
    {
        KEEP(*(.vectors))
        *(.text*)
        *(.rodata*)
        . = ALIGN(4);
    } > FLASH

    /* Copied to RAM at start-up, from just after .text. */
    .data :
    {
        __data_start = .;
        *(.data*)
        . = ALIGN(4);
        __data_end = .;
    } > RAM AT > FLASH
    __data_load = LOADADDR(.data);

    .bss (NOLOAD) :
    {
        __bss_start = .;
        *(.bss*)
        *(COMMON)
        . = ALIGN(4);
        __bss_end = .;
    } > RAM

    .version ORIGIN(FLASH) + LENGTH(FLASH) - 16 :
    {
        KEEP(*(.version))
    } > FLASH

    __stack_top = ORIGIN(RAM) + LENGTH(RAM);
}
