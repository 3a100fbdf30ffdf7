# Mini-XML through pkg-config; liblog has no .pc file, so it is found by path.
find_package(PkgConfig REQUIRED)
pkg_check_modules(MXML REQUIRED IMPORTED_TARGET mxml)
add_library(fx_mxml INTERFACE)
target_link_libraries(fx_mxml INTERFACE PkgConfig::MXML)

find_path(LIBLOG_INCLUDE_DIR android/log.h PATH_SUFFIXES android REQUIRED)
find_library(LIBLOG_LIBRARY NAMES log PATH_SUFFIXES android REQUIRED)
add_library(fx_liblog INTERFACE)
target_include_directories(fx_liblog INTERFACE ${LIBLOG_INCLUDE_DIR})
target_link_libraries(fx_liblog INTERFACE ${LIBLOG_LIBRARY})
