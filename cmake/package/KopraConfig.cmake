# The KOPRA tool chain for the builds of firmware projects:
#
#   find_package(Kopra 1.0 REQUIRED)
#   kopra_add_theme_set(themes SOURCE themes OUTPUT themes-packed [OPTIONS --max ...])
#
#   kopra_add_device_library([INFLATE <target>])
#
# gives the imported programs Kopra::KOPRA, Kopra::ORB_ZIP and Kopra::KOPRA_VIEW
# (when it was built) and the functions kopra_add_theme_set and
# kopra_add_device_library.

# Dependency files of custom commands reach Makefile generators from CMake
# 3.20 on.
if(CMAKE_VERSION VERSION_LESS 3.20)
  set(Kopra_FOUND FALSE)
  set(Kopra_NOT_FOUND_MESSAGE "Kopra needs CMake 3.20 or later; this is CMake ${CMAKE_VERSION}")
  return()
endif()

include("${CMAKE_CURRENT_LIST_DIR}/KopraTargets.cmake")

# The function below keeps the policies in force where it is defined: the
# dependency file's paths are taken as KOPRA writes them (absolute) and
# rewritten for Ninja, whatever the calling project's minimum version.
cmake_policy(SET CMP0116 NEW)

# What the command does once KOPRA has packed the set: its dependency file
# made to name the command's stamp, the files of theme folders gone from the
# set removed, the stamp touched.
set(_KOPRA_FINISH_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/KopraFinishPacking.cmake")

# kopra_add_theme_set(<target> SOURCE <folder> OUTPUT <folder> [OPTIONS <kopra options>...])
#
# Adds <target> (built by default) that packs the theme folders 0 to 9 of
# SOURCE (relative to the current source folder) into OUTPUT (relative to
# the current build folder) with KOPRA --quiet --output and --depfile, so
# that the build packs again exactly when a picture of the set, or a folder
# of it, changes, and its log holds KOPRA's lines only when the packing
# fails. OPTIONS are passed to KOPRA before the folder (--no-zip makes the
# .bin files the outputs). The target's property KOPRA_OUTPUTS lists the
# files it makes: Index.bin.gz, then N/Theme.bin.gz for each theme folder
# found when CMake configured.
function(kopra_add_theme_set target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SOURCE;OUTPUT" "OPTIONS")
  if(NOT arg_SOURCE OR NOT arg_OUTPUT)
    message(FATAL_ERROR "kopra_add_theme_set(${target}): SOURCE and OUTPUT are needed")
  endif()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kopra_add_theme_set(${target}): unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  foreach(option IN ITEMS --output --depfile)
    foreach(given IN LISTS arg_OPTIONS)
      if(given STREQUAL option OR given MATCHES "^${option}=")
        message(FATAL_ERROR "kopra_add_theme_set(${target}): ${option} is set by the function")
      endif()
    endforeach()
  endforeach()

  cmake_path(ABSOLUTE_PATH arg_SOURCE BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE
             OUTPUT_VARIABLE source)
  cmake_path(ABSOLUTE_PATH arg_OUTPUT BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}" NORMALIZE
             OUTPUT_VARIABLE output)
  string(REGEX REPLACE "(.)/$" "\\1" source "${source}")
  string(REGEX REPLACE "(.)/$" "\\1" output "${output}")
  if(NOT IS_DIRECTORY "${source}")
    message(FATAL_ERROR "kopra_add_theme_set(${target}): SOURCE ${source} is not a folder")
  endif()
  # For Ninja, CMake rewrites the dependency file before Ninja reads it, and
  # the rewriting does not keep a '$' or '#' in a path: with Ninja such a set
  # would pack on every build (and CMake refuses outputs holding '#'). Such
  # paths are refused here, at configure time, rather than built wrongly.
  foreach(path IN ITEMS "${source}" "${output}" "${CMAKE_CURRENT_BINARY_DIR}")
    if(path MATCHES "[$#]")
      message(FATAL_ERROR "kopra_add_theme_set(${target}): the path ${path} holds '$' or '#', which "
                          "CMake's reading of dependency files cannot take; use a folder whose path has neither")
    endif()
  endforeach()

  set(suffix ".gz")
  if("--no-zip" IN_LIST arg_OPTIONS)
    set(suffix "")
  endif()
  # The files KOPRA makes: one per theme folder there now. They are listed
  # for the project, not declared as the command's outputs: a build tool
  # makes the folders of declared outputs before the command runs (a failed
  # run would leave empty theme folders), and Ninja refuses a dependency
  # file that names an output not declared (so a theme folder removed would
  # stop every build until the build folder was deleted). The command
  # declares a stamp file instead, and its dependency file names the stamp.
  # Index.bin is declared a by-product, so that other commands may depend on
  # it. A theme folder added or removed changes SOURCE, which makes CMake
  # configure again and list the new files; the build then goes on.
  # The theme files of the folders not there are removed from OUTPUT after
  # each packing, so that a theme folder removed leaves no old file behind.
  set(outputs "${output}/Index.bin${suffix}")
  set(gone "")
  foreach(n RANGE 0 9)
    if(IS_DIRECTORY "${source}/${n}")
      list(APPEND outputs "${output}/${n}/Theme.bin${suffix}")
    else()
      list(APPEND gone ${n})
    endif()
  endforeach()
  # Commas, not a list: a ';' would split the command's argument.
  string(REPLACE ";" "," gone "${gone}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")

  string(MAKE_C_IDENTIFIER "${target}" depfile_name)
  set(depfile "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${depfile_name}.kopra.d")
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${depfile_name}.kopra.stamp")
  set(forget_old_inputs "")
  if(CMAKE_GENERATOR MATCHES "Makefiles")
    # CMake's Makefile generators (3.25 at least) add each new dependency
    # file of a custom command to the prerequisites they gathered before,
    # so a picture once removed would stay a prerequisite, always missing,
    # and every build would pack again. Removing what they gathered makes
    # them read the new file alone.
    set(forget_old_inputs COMMAND "${CMAKE_COMMAND}" -E rm -f
        "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.dir/compiler_depend.internal")
  endif()
  add_custom_command(
    OUTPUT "${stamp}"
    BYPRODUCTS "${output}/Index.bin${suffix}"
    COMMAND Kopra::KOPRA --quiet --output "${output}" --depfile "${depfile}" ${arg_OPTIONS} -- "${source}"
    COMMAND "${CMAKE_COMMAND}" -D "DEPFILE=${depfile}" -D "STAMP=${stamp}" -D "OUTPUT=${output}"
            -D "GONE=${gone}" -D "SUFFIX=${suffix}" -P "${_KOPRA_FINISH_SCRIPT}"
    ${forget_old_inputs}
    DEPFILE "${depfile}"
    DEPENDS "$<TARGET_FILE:Kopra::KOPRA>" "$<TARGET_FILE:Kopra::ORB_ZIP>" "${_KOPRA_FINISH_SCRIPT}"
    COMMENT "Packing the theme set ${source}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${stamp}")
  set_property(TARGET ${target} PROPERTY KOPRA_OUTPUTS "${outputs}")
endfunction()

# The device reader library's installed sources (share/kopra-toolchain/device).
get_filename_component(_kopra_device_source_dir "${CMAKE_CURRENT_LIST_DIR}/../../../share/kopra-toolchain/device"
                       ABSOLUTE)
set(KOPRA_DEVICE_SOURCE_DIR "${_kopra_device_source_dir}" CACHE INTERNAL "The device library's sources")

# kopra_add_device_library([INFLATE <target>])
#
# Builds the device reader library (header kopra_device.h) from its installed
# sources with the calling project's own compiler and flags, so for its own
# CPU: adds the static library kopra_device (index, image info, decode,
# draw) and, when an inflater is there, kopra_device_unpack (the unpack
# functions): INFLATE names a target that gives zlib's inflate, else
# ZLIB::ZLIB is used when it is a target or find_package(ZLIB) finds it.
# Calling it again does nothing. Debian's toolchain file for a Cortex-M3
# (gcc-arm-none-eabi with picolibc) is installed beside the sources:
# ${KOPRA_DEVICE_SOURCE_DIR}/cmake/arm-none-eabi-cortex-m3.cmake.
function(kopra_add_device_library)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "INFLATE" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kopra_add_device_library: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(TARGET kopra_device)
    return()
  endif()
  if(NOT EXISTS "${KOPRA_DEVICE_SOURCE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR "kopra_add_device_library: no device library sources in ${KOPRA_DEVICE_SOURCE_DIR}")
  endif()
  if(arg_INFLATE)
    set(KOPRA_DEVICE_INFLATE_TARGET "${arg_INFLATE}" CACHE STRING "A target that gives zlib's inflate" FORCE)
  endif()
  add_subdirectory("${KOPRA_DEVICE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/kopra_device")
endfunction()
