# arm-none-eabi-gcc for a Cortex-M4 (Debian package gcc-arm-none-eabi). Programs are ELF files
# linked by cortex-m.ld without a C library (cortex-m-start.c starts them); arm-none-eabi-objcopy
# makes Intel HEX of them. Addresses are 32 bits wide: the flash lies at 0x08000000.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-none-eabi-gcc)
# Freestanding: <stdint.h> is the compiler's own, and no C library is needed at all.
set(CMAKE_C_FLAGS_INIT "-mcpu=cortex-m4 -mthumb -ffreestanding")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-mcpu=cortex-m4 -mthumb -nostdlib")
# A program links only with its start-up code and linker script: CMake's compiler check builds
# a library instead.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_EXECUTABLE_SUFFIX_C .elf)

# The target's root: libraries, headers and packages for the target come from there only. The
# build machine's tools, romweave among them, do not: see find_package in CMakeLists.txt.
set(CMAKE_FIND_ROOT_PATH /usr/lib/arm-none-eabi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
