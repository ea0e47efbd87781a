# Finds libdeflate (Debian's libdeflate-dev; for Windows builds, the static
# library that scripts/windows-deps.sh cross-builds) and defines the
# imported target Libdeflate::Libdeflate.
#
# pkg-config gives the hints where it knows the library; the header and the
# library are then looked for by name, which also works for cross builds,
# whose search is confined to CMAKE_FIND_ROOT_PATH.

find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND AND NOT CMAKE_CROSSCOMPILING)
  pkg_check_modules(PC_LIBDEFLATE QUIET libdeflate)
endif()

find_path(LIBDEFLATE_INCLUDE_DIR libdeflate.h HINTS ${PC_LIBDEFLATE_INCLUDE_DIRS})
find_library(LIBDEFLATE_LIBRARY NAMES deflate libdeflate HINTS ${PC_LIBDEFLATE_LIBRARY_DIRS})

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Libdeflate
  REQUIRED_VARS LIBDEFLATE_LIBRARY LIBDEFLATE_INCLUDE_DIR
  REASON_FAILURE_MESSAGE "install libdeflate-dev (for a Windows build: bash scripts/windows-deps.sh)")

if(Libdeflate_FOUND AND NOT TARGET Libdeflate::Libdeflate)
  add_library(Libdeflate::Libdeflate UNKNOWN IMPORTED)
  set_target_properties(Libdeflate::Libdeflate PROPERTIES
    IMPORTED_LOCATION "${LIBDEFLATE_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${LIBDEFLATE_INCLUDE_DIR}")
endif()
mark_as_advanced(LIBDEFLATE_INCLUDE_DIR LIBDEFLATE_LIBRARY)
