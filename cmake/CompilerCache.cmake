# Every compile goes through ccache when it is installed: a pure speed-up, since a hit is the
# object the same compiler made from the same preprocessed input and flags, and a miss (a cold
# machine, an emptied cache, ccache missing) compiles as before.
#
# The cache lives outside the clone, in <cache folder>/ccache (see below), so that a fresh
# clone in another folder, and each of the normal, sanitized and Windows builds, finds what an
# earlier one compiled. For that, nothing machine- or folder-specific reaches an object: paths
# under the clone are written relative to its top (-ffile-prefix-map, which also covers
# __FILE__ and the debug information), and ccache rewrites the clone's absolute paths on the
# command line (base_dir). A header made during the build (Qt's moc) is cached like any other
# (the include_file_* sloppiness: its contents are hashed all the same).
#
# The cache folder: $PELLIDOR_CACHE_DIR, else $XDG_CACHE_HOME/pellidor, else
# ~/.cache/pellidor. scripts/cache-folder gives the same answer to the scripts: the two must
# agree. Each build folder keeps the log of its own hits and misses in ccache.log, which
# scripts/build-step prints.
option(PELLIDOR_CCACHE "Compile through ccache when it is installed" ON)
set(PELLIDOR_CCACHE_SIZE "4G" CACHE STRING "Size bound of the compiler cache (the four builds take about 1.4 GiB)")

if(DEFINED ENV{PELLIDOR_CACHE_DIR} AND NOT "$ENV{PELLIDOR_CACHE_DIR}" STREQUAL "")
  set(pellidor_cache_default "$ENV{PELLIDOR_CACHE_DIR}")
elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(pellidor_cache_default "$ENV{XDG_CACHE_HOME}/pellidor")
else()
  set(pellidor_cache_default "$ENV{HOME}/.cache/pellidor")
endif()
set(PELLIDOR_CACHE_DIR "${pellidor_cache_default}" CACHE PATH "Folder of the build caches (compiler cache, Windows libraries)")

# Relative paths in objects whether or not ccache runs: the same object from any folder.
add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=")

find_program(CCACHE_PROGRAM ccache)
if(PELLIDOR_CCACHE AND CCACHE_PROGRAM)
  # The bound goes into the cache's own configuration, where `ccache -s` shows it too.
  execute_process(COMMAND env "CCACHE_DIR=${PELLIDOR_CACHE_DIR}/ccache" "${CCACHE_PROGRAM}"
                          "--max-size=${PELLIDOR_CCACHE_SIZE}" OUTPUT_QUIET)
  set(ccache_launcher
    env
    "CCACHE_DIR=${PELLIDOR_CACHE_DIR}/ccache"
    "CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}"
    "CCACHE_SLOPPINESS=include_file_mtime,include_file_ctime"
    "CCACHE_STATSLOG=${PROJECT_BINARY_DIR}/ccache.log"
    "${CCACHE_PROGRAM}")
  set(CMAKE_C_COMPILER_LAUNCHER ${ccache_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${ccache_launcher})
endif()
