# Precompiled headers. Most files spend more time in the Qt, standard and GoogleTest headers than
# in their own code, so those headers are compiled twice per build instead of once per file: for
# the program by orvo_core (cmake/pch/Library.h), for the tests and benchmarks by
# orvo_testsupport (cmake/pch/Test.h); every other target reuses one of the two. Both headers take
# a Qt module only where it is on the include path, so a layer that links fewer modules is not
# given more. Included at the end of the top-level CMakeLists.txt, once every target exists.
# The headers are named through the source folder on the include path, not by their absolute
# path, so that worktrees in other folders share their ccache entries. With ccache, the
# sloppiness it needs for precompiled headers is set by scripts/test.

option(ORVO_PCH "Precompile the common headers" ON)

function(orvo_use_precompiled_headers)
  if(NOT ORVO_PCH OR ORVO_FUZZ OR NOT TARGET orvo_core)
    return()
  endif()
  set(targets)
  foreach(dir ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tools)
    if(IS_DIRECTORY ${dir})
      get_property(dir_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
      list(APPEND targets ${dir_targets})
    endif()
  endforeach()
  target_precompile_headers(orvo_core PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:<cmake/pch/Library.h>>")
  if(TARGET orvo_testsupport)
    target_precompile_headers(orvo_testsupport PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:<cmake/pch/Test.h>>")
  endif()
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE)$" OR target MATCHES "^(orvo_core|orvo_testsupport|Trosel)$")
      continue()
    endif()
    if(TARGET orvo_testsupport AND target MATCHES "^(test_|bench_|orvo_testmain$)")
      target_precompile_headers(${target} REUSE_FROM orvo_testsupport)
    else()
      target_precompile_headers(${target} REUSE_FROM orvo_core)
    endif()
  endforeach()
endfunction()
orvo_use_precompiled_headers()
