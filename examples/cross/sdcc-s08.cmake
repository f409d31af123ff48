# SDCC for the HCS08 (Debian package sdcc). Programs are Intel HEX files (.ihx) with a .map
# beside them; objcopy (binutils) makes S-records of them.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR s08)
set(CMAKE_C_COMPILER sdcc)
set(CMAKE_C_FLAGS_INIT "-ms08")
set(CMAKE_EXE_LINKER_FLAGS_INIT "--code-loc 0x1000")
set(CMAKE_OBJCOPY objcopy)
# SDCC's preprocessor writes a dependency file when asked to; without it Ninja would not know
# that a source includes a header or the generated table, and would not rebuild it.
set(CMAKE_DEPFILE_FLAGS_C "-Wp,-MMD,<DEP_FILE>,-MT,<DEP_TARGET>")
set(CMAKE_C_DEPFILE_FORMAT gcc)
set(CMAKE_C_DEPENDS_USE_COMPILER TRUE)

# The target's root: libraries, headers and packages for the target come from there only. The
# build machine's tools, romweave among them, do not: see find_package in CMakeLists.txt.
set(CMAKE_FIND_ROOT_PATH /usr/share/sdcc)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
