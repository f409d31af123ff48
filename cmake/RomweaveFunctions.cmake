# romweave_add_flash_images(<name> OUTPUT <file> IMAGES <address> <mask> [<address> <mask> ...]
#                           [DEPENDS <target or file>...] [LENIENT]
#                           [HEADER <file>] [PREFIX <name>] [STORAGE <text>] [CRC32]
#                           [FORMAT srec|ihex|auto] [TYPES user|stdint]
#                           [ADDRESS_BITS 16|32] [MAX_IMAGE_SIZE <bytes>])
#
# Generates <file> (relative to the current binary directory) with romweave whenever one of the
# images, or a directory that a mask searches, changes. Every relative mask is relative to the
# current source directory (romweave itself would resolve a later mask from the directory the
# one before it entered). DEPENDS names what must be built first: the targets or files of images
# that this project makes itself. Without LENIENT the run is strict, so that a bad image stops
# the build. A target that links the INTERFACE library <name> is built after the file and can
# #include it by name. With HEADER (relative to the current binary directory) romweave also
# writes that header and the C file includes it; <name> is then a STATIC library that compiles
# the C file, once however many targets link it, and gives them the header's directory. The
# project must enable C for it; with TYPES user, target_compile_definitions(<name> PUBLIC ...)
# gives U8 and U16 to that compile and to every target that links it. PREFIX, STORAGE and CRC32
# pass --prefix, --storage and --crc32 on; FORMAT chooses how the images are read (--format):
# srec, the default, ihex or auto; TYPES the C types (--types): user, the default, or stdint.
# ADDRESS_BITS 32 reads the images with 32-bit addresses (--address-bits=32), for targets whose
# flash lies above 0xFFFF (a Cortex-M's at 0x08000000, say); the table's load address and size
# are then U32 (uint32_t with TYPES stdint). 16, the default, reads them as always.
# MAX_IMAGE_SIZE, only with ADDRESS_BITS 32, is the largest span in bytes that one image may
# cover (--max-image-size, 1 to 4294967295, decimal or 0x hex; the tool's default is 16 MiB).
function(romweave_add_flash_images name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "LENIENT;CRC32" "OUTPUT;HEADER;PREFIX;STORAGE;FORMAT;TYPES;ADDRESS_BITS;MAX_IMAGE_SIZE" "IMAGES;DEPENDS")
  if(NOT arg_OUTPUT)
    message(FATAL_ERROR "romweave_add_flash_images(${name}): OUTPUT is missing")
  endif()
  list(LENGTH arg_IMAGES count)
  math(EXPR odd "${count} % 2")
  if(count EQUAL 0 OR odd)
    message(FATAL_ERROR "romweave_add_flash_images(${name}): IMAGES takes pairs of an address and a mask")
  endif()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "romweave_add_flash_images(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(DEFINED arg_FORMAT AND NOT arg_FORMAT MATCHES "^(srec|ihex|auto)$")
    message(FATAL_ERROR "romweave_add_flash_images(${name}): FORMAT takes srec, ihex or auto, not \"${arg_FORMAT}\"")
  endif()
  if(DEFINED arg_TYPES AND NOT arg_TYPES MATCHES "^(user|stdint)$")
    message(FATAL_ERROR "romweave_add_flash_images(${name}): TYPES takes user or stdint, not \"${arg_TYPES}\"")
  endif()
  if(DEFINED arg_ADDRESS_BITS AND NOT arg_ADDRESS_BITS MATCHES "^(16|32)$")
    message(FATAL_ERROR "romweave_add_flash_images(${name}): ADDRESS_BITS takes 16 or 32, not \"${arg_ADDRESS_BITS}\"")
  endif()
  if(DEFINED arg_MAX_IMAGE_SIZE)
    if(NOT arg_ADDRESS_BITS STREQUAL "32")
      message(FATAL_ERROR "romweave_add_flash_images(${name}): MAX_IMAGE_SIZE needs ADDRESS_BITS 32")
    endif()
    # Decimal, or hex after 0x, leading zeros and all, as the tool reads it. A number beyond
    # math()'s 64 bits gets its error too, and no value.
    set(size_in_range FALSE)
    if(arg_MAX_IMAGE_SIZE MATCHES "^([0-9]+|0[xX][0-9A-Fa-f]+)$")
      math(EXPR size_value "${arg_MAX_IMAGE_SIZE}")
      if(size_value GREATER_EQUAL 1 AND size_value LESS_EQUAL 4294967295)
        set(size_in_range TRUE)
      endif()
    endif()
    if(NOT size_in_range)
      message(FATAL_ERROR "romweave_add_flash_images(${name}): MAX_IMAGE_SIZE takes 1 to 4294967295 bytes (decimal or 0x hex), not \"${arg_MAX_IMAGE_SIZE}\"")
    endif()
  endif()
  get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  if(arg_HEADER AND NOT "C" IN_LIST languages)
    message(FATAL_ERROR "romweave_add_flash_images(${name}): with HEADER the table is compiled as C: enable C in project() or with enable_language(C)")
  endif()

  set(pairs "")
  set(is_mask FALSE)
  foreach(item IN LISTS arg_IMAGES)
    if(is_mask)
      cmake_path(ABSOLUTE_PATH item BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
      set(is_mask FALSE)
    else()
      set(is_mask TRUE)
    endif()
    list(APPEND pairs "${item}")
  endforeach()

  cmake_path(ABSOLUTE_PATH arg_OUTPUT BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}" OUTPUT_VARIABLE output)
  cmake_path(GET output PARENT_PATH output_directory)
  set(options --quiet "--depfile=${output}.d")
  if(NOT arg_LENIENT)
    list(APPEND options --strict)
  endif()
  set(outputs "${output}")
  set(include_directories "${output_directory}")
  if(arg_HEADER)
    cmake_path(ABSOLUTE_PATH arg_HEADER BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}" OUTPUT_VARIABLE header)
    cmake_path(GET header PARENT_PATH header_directory)
    list(APPEND options "--header=${header}")
    list(APPEND outputs "${header}")
    list(APPEND include_directories "${header_directory}")
  endif()
  if(DEFINED arg_PREFIX)
    list(APPEND options "--prefix=${arg_PREFIX}")
  endif()
  if(DEFINED arg_STORAGE)
    list(APPEND options "--storage=${arg_STORAGE}")
  endif()
  if(arg_CRC32)
    list(APPEND options --crc32)
  endif()
  if(arg_FORMAT)
    list(APPEND options "--format=${arg_FORMAT}")
  endif()
  if(arg_TYPES)
    list(APPEND options "--types=${arg_TYPES}")
  endif()
  if(arg_ADDRESS_BITS)
    list(APPEND options "--address-bits=${arg_ADDRESS_BITS}")
  endif()
  if(DEFINED arg_MAX_IMAGE_SIZE)
    list(APPEND options "--max-image-size=${size_value}")
  endif()
  add_custom_command(OUTPUT ${outputs}
    COMMAND "${CMAKE_COMMAND}" -E make_directory ${include_directories}
    # By its path: a cross build replaces no target name in a command, and the tool may be an
    # imported one (the installed package, or a build-machine tool in a cross build).
    COMMAND "$<TARGET_FILE:romweave::romweave>" ${options} -- "${output}" ${pairs}
    DEPFILE "${output}.d"
    DEPENDS romweave::romweave ${arg_DEPENDS}
    WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
    COMMENT "Generating flash image table ${arg_OUTPUT}"
    VERBATIM)
  add_custom_target(${name}_generate DEPENDS ${outputs})
  if(arg_HEADER)
    # A library of its own compiles the table: as a source of the targets that link it, it
    # would be compiled in each of them, and defined twice in a program that links two.
    add_library(${name} STATIC "${output}" "${header}")
    target_include_directories(${name} PUBLIC ${include_directories})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${include_directories})
  endif()
  add_dependencies(${name} ${name}_generate)
endfunction()
