# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads),
# against the libraries scripts/windows cross-builds into a prefix keyed by
# that script's content (or KESTRO_MINGW_PREFIX when set).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(DEFINED ENV{KESTRO_MINGW_PREFIX})
  set(KESTRO_MINGW_PREFIX "$ENV{KESTRO_MINGW_PREFIX}")
else()
  file(SHA256 "${CMAKE_CURRENT_LIST_DIR}/../scripts/windows" _key)
  string(SUBSTRING "${_key}" 0 16 _key)
  set(KESTRO_MINGW_PREFIX "/var/cache/kestro-mingw/${_key}")
endif()
set(CMAKE_FIND_ROOT_PATH "${KESTRO_MINGW_PREFIX}" /usr/x86_64-w64-mingw32)
set(ENV{PKG_CONFIG_LIBDIR} "${KESTRO_MINGW_PREFIX}/lib/pkgconfig:/usr/x86_64-w64-mingw32/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
