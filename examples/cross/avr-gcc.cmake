# avr-gcc for the ATmega2560 (Debian packages gcc-avr, avr-libc, binutils-avr). Programs are
# ELF files; avr-objcopy makes S-records of them.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR avr)
set(CMAKE_C_COMPILER avr-gcc)
set(CMAKE_C_FLAGS_INIT "-mmcu=atmega2560")
# avr-gcc copies const data to RAM at start-up: the table needs the board's external SRAM
# (XMEM), which makes the data space 0x200 to 0xFFFF.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-mmcu=atmega2560 -Wl,--defsym=__DATA_REGION_LENGTH__=0xfe00")
set(CMAKE_EXECUTABLE_SUFFIX_C .elf)

# The target's root: libraries, headers and packages for the target come from there only. The
# build machine's tools, romweave among them, do not: see find_package in CMakeLists.txt.
set(CMAKE_FIND_ROOT_PATH /usr/lib/avr)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
