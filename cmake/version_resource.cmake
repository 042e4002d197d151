# Version resources of the Windows programs.
#
#   velune_version_resource(<target> FILE_TYPE VFT_DLL|VFT_APP
#                           DESCRIPTION_EN <text> DESCRIPTION_JA <text>)
#
# Writes a VERSIONINFO script for <target> from cmake/version_info.rc.in (file
# and product version from the project version, a Japanese and an English
# string block) and links it into the target. The script is compiled on its own,
# as an object library, so that the resource compiler gets none of the C++
# warning and code options of velune_target_options.
include_guard(GLOBAL)
enable_language(RC)

function(velune_version_resource target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "FILE_TYPE;DESCRIPTION_EN;DESCRIPTION_JA" "")
  get_target_property(output_name ${target} OUTPUT_NAME)
  if(NOT output_name)
    set(output_name ${target})
  endif()
  get_target_property(suffix ${target} SUFFIX)
  if(NOT suffix)
    set(suffix ${CMAKE_EXECUTABLE_SUFFIX})
    if(ARG_FILE_TYPE STREQUAL "VFT_DLL")
      set(suffix ${CMAKE_SHARED_LIBRARY_SUFFIX})
    endif()
  endif()
  set(VELUNE_COPYRIGHT_YEARS 2026)
  set(VELUNE_RC_FILE_NAME ${output_name}${suffix})
  set(VELUNE_RC_INTERNAL_NAME ${output_name})
  set(VELUNE_RC_FILE_TYPE ${ARG_FILE_TYPE})
  set(VELUNE_RC_DESCRIPTION_EN ${ARG_DESCRIPTION_EN})
  set(VELUNE_RC_DESCRIPTION_JA ${ARG_DESCRIPTION_JA})
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version_info.rc.in ${script} @ONLY)
  add_library(${target}_version OBJECT ${script})
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:${target}_version>)
endfunction()
