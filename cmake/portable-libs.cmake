# Native build of the portable Linux programs, against the static libraries
# scripts/linux-portable builds into a prefix keyed by that script's content
# and its helpers' (or KESTRO_PORTABLE_PREFIX when set). The libraries are
# found there only, never the system's.
if(DEFINED ENV{KESTRO_PORTABLE_PREFIX})
  set(KESTRO_PORTABLE_PREFIX "$ENV{KESTRO_PORTABLE_PREFIX}")
else()
  file(READ "${CMAKE_CURRENT_LIST_DIR}/../scripts/linux-portable" _script)
  file(READ "${CMAKE_CURRENT_LIST_DIR}/../scripts/lib/debian-sources.sh" _helpers)
  string(SHA256 _key "${_script}${_helpers}")
  string(SUBSTRING "${_key}" 0 16 _key)
  set(KESTRO_PORTABLE_PREFIX "/var/cache/kestro-portable/${_key}")
endif()
set(ENV{PKG_CONFIG_LIBDIR} "${KESTRO_PORTABLE_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
