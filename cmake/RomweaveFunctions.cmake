# romweave_add_flash_images(<name> OUTPUT <file> IMAGES <address> <mask> [<address> <mask> ...]
#                           [DEPENDS <target or file>...] [LENIENT])
#
# Generates <file> (relative to the current binary directory) with romweave whenever one of the
# images, or a directory that a mask searches, changes. Every relative mask is relative to the
# current source directory (romweave itself would resolve a later mask from the directory the
# one before it entered). DEPENDS names what must be built first: the targets or files of images
# that this project makes itself. Without LENIENT the run is strict, so that a bad image stops
# the build. A target that links the INTERFACE library <name> is built after the file and can
# #include it by name.
function(romweave_add_flash_images name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "LENIENT" "OUTPUT" "IMAGES;DEPENDS")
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
  add_custom_command(OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${output_directory}"
    # By its path: a cross build replaces no target name in a command, and the tool may be an
    # imported one (the installed package, or a build-machine tool in a cross build).
    COMMAND "$<TARGET_FILE:romweave::romweave>" ${options} -- "${output}" ${pairs}
    DEPFILE "${output}.d"
    DEPENDS romweave::romweave ${arg_DEPENDS}
    WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
    COMMENT "Generating flash image table ${arg_OUTPUT}"
    VERBATIM)
  add_custom_target(${name}_generate DEPENDS "${output}")
  add_library(${name} INTERFACE)
  target_include_directories(${name} INTERFACE "${output_directory}")
  add_dependencies(${name} ${name}_generate)
endfunction()
