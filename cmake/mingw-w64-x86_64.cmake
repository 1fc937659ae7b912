# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (the -posix
# variants, whose libstdc++ has std::thread).
#
#   -DVESKADOR_WINDOWS_PREFIX=<folder>  where the Windows builds of the codec
#                                       libraries are installed; searched for
#                                       headers, libraries and CMake packages.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VESKADOR_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VESKADOR_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VESKADOR_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${VESKADOR_MINGW_HOST}-windres)
set(CMAKE_AR ${VESKADOR_MINGW_HOST}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${VESKADOR_MINGW_HOST}-gcc-ranlib-posix CACHE FILEPATH "")

# try_compile projects see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VESKADOR_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${VESKADOR_MINGW_HOST})
if(VESKADOR_WINDOWS_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${VESKADOR_WINDOWS_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
