# Cross build for 32-bit Windows with Debian's mingw-w64 i686 toolchain. The
# posix thread model is used so that std::thread is available.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(VELUNE_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${VELUNE_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELUNE_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VELUNE_MINGW_PREFIX}-windres)
set(CMAKE_AR ${VELUNE_MINGW_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${VELUNE_MINGW_PREFIX}-ranlib CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${VELUNE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows programs built here run under Wine, through a wrapper that keeps a
# private Wine prefix inside the build tree.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
