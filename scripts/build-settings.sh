# How Orvo is built, in one place: sourced by scripts/test and scripts/demo, so that both
# configure the build folder alike and share the compiler cache (a scripts/test after
# scripts/demo, or a second clone, compiles from the cache).
#
#   . scripts/build-settings.sh
#   orvo_configure ROOT BUILD_DIR    # the compiler cache's settings, then cmake's configure step

orvo_cache_settings() {
  command -v ccache >/dev/null || return 0
  export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
  export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
  # Relative paths let clones in other folders share the cache.
  export CCACHE_BASEDIR="$1"
  export CCACHE_NOHASHDIR=1
  # The precompiled headers are made in the same build just before their users, and a file that
  # uses one cannot tell ccache which macros it reads (cmake/Precompiled.cmake).
  export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
}

orvo_configure() {
  orvo_cache_settings "$1"
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
}
