# The core: renderers, light primitives, the progress frame, the settings
# logic, and this build's side of every platform seam. A seam is a set of free
# functions declared in a portable header and defined twice, in a pair of files
# with one stem: name_win.cpp for the Windows build and name_native.cpp for the
# native build; the build compiles one of the two, so the core is one library
# and nothing in it calls out of it. The top-level CMakeLists.txt and the
# standalone fuzz build (fuzz/CMakeLists.txt) both define it here; VELUNE_ROOT
# is the source tree's root.
function(velune_add_core)
  file(GLOB sources CONFIGURE_DEPENDS
    ${VELUNE_ROOT}/platform/*.cpp
    ${VELUNE_ROOT}/framework/*.cpp
    ${VELUNE_ROOT}/settings/*.cpp
    ${VELUNE_ROOT}/filters/*/*.cpp)
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_native\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "_win\\.cpp$")
  endif()
  add_library(velune_core STATIC ${sources})
  target_include_directories(velune_core PUBLIC ${VELUNE_ROOT})
  velune_target_options(velune_core)
  if(NOT WIN32)
    # The host plug-ins (GEGL module, frei0r filters) link the core into
    # shared objects.
    set_target_properties(velune_core PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endif()
endfunction()
