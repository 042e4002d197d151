# Windows test programs that run under Wine.
#
#   velune_add_wine_gtest(<target> <source>... [LIBRARIES <lib>...] [OWN_MAIN])
#
# Builds <target>.exe from the sources with GoogleTest (gtest_main unless
# OWN_MAIN: then the sources provide main), links it statically (no MinGW
# runtime DLLs needed beside it) and registers it as one ctest test named
# <target>, run under Wine through the build's emulator, scripts/wine-run.sh.
#
# The test finds the plug-in through two compile definitions, both string
# literals: VELUNE_PLUGIN_PATH, the Windows path of the built velune_a.ppi
# (as Wine's drive Z: shows it), and VELUNE_PLUGIN_DIR, its directory; the
# DLL's directory is also on WINEPATH, so LoadLibraryA("velune_a.ppi") finds
# it too. The test is built after the DLL.
#
# Example, in tests/win/<yours>/CMakeLists.txt:
#   velune_add_wine_gtest(velune_dialog_test dialog_test.cpp LIBRARIES user32 comctl32)
include_guard(GLOBAL)

# GoogleTest for Windows, built from Debian's sources with this toolchain.
if(NOT TARGET gtest)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()

function(velune_add_wine_gtest target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "OWN_MAIN" "" "LIBRARIES")
  add_executable(${target} ${ARG_UNPARSED_ARGUMENTS})
  if(ARG_OWN_MAIN)
    target_link_libraries(${target} PRIVATE gtest)
  else()
    target_link_libraries(${target} PRIVATE gtest gtest_main)
  endif()
  target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
  string(REPLACE "\\" "\\\\" plugin_path_literal "${VELUNE_PLUGIN_WINPATH}")
  get_filename_component(plugin_dir_unix "${VELUNE_PLUGIN_FILE}" DIRECTORY)
  string(REPLACE "/" "\\" plugin_dir_win "Z:${plugin_dir_unix}")
  string(REPLACE "\\" "\\\\" plugin_dir_literal "${plugin_dir_win}")
  target_compile_definitions(${target} PRIVATE
    VELUNE_PLUGIN_PATH="${plugin_path_literal}"
    VELUNE_PLUGIN_DIR="${plugin_dir_literal}")
  velune_target_options(${target})
  if(TARGET velune_a)
    add_dependencies(${target} velune_a)
  endif()
  add_test(NAME ${target} COMMAND ${target})
  set_tests_properties(${target} PROPERTIES
    ENVIRONMENT "WINEPATH=${plugin_dir_win};VELUNE_WINE_RERUN_ON_SEGV=1"
    TIMEOUT 300)
endfunction()
