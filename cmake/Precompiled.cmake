# Precompiled headers. Most files spend more time in the Qt, standard and GoogleTest headers than
# in their own code, so those headers are compiled twice per build instead of once per file: for
# the program by orvo_core (cmake/pch/Library.h), for the tests and benchmarks by
# orvo_testsupport_core (cmake/pch/Test.h, without widgets) and orvo_testsupport (with them);
# every other target reuses one of these. Both headers take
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
    target_precompile_headers(orvo_testsupport_core PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:<cmake/pch/Test.h>>")
  endif()
  foreach(target ${targets})
    # The file that gathers a target's moc output is empty for most targets, and loading the
    # precompiled headers costs more than compiling what the others include.
    get_target_property(automoc ${target} AUTOMOC)
    if(automoc)
      get_target_property(binary_dir ${target} BINARY_DIR)
      set_source_files_properties(${binary_dir}/${target}_autogen/mocs_compilation.cpp
                                  TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE)$" OR target MATCHES "^(orvo_core|orvo_testsupport|orvo_testsupport_core|Trosel)$")
      continue()
    endif()
    if(TARGET orvo_testsupport AND target MATCHES "^(test_|bench_|orvo_testmain$)")
      # A test that links the widgets takes the headers compiled with them.
      get_target_property(links ${target} LINK_LIBRARIES)
      set(with_widgets FALSE)
      foreach(lib ${links})
        if(lib STREQUAL "orvo_testsupport" OR (lib MATCHES "^orvo_(.*)$" AND NOT CMAKE_MATCH_1 IN_LIST ORVO_BELOW_UI_FOLDERS
                                               AND NOT lib MATCHES "^orvo_(testmain|testsupport_core|synth|demoarea)$"))
          set(with_widgets TRUE)
        endif()
      endforeach()
      if(with_widgets)
        target_precompile_headers(${target} REUSE_FROM orvo_testsupport)
      else()
        target_precompile_headers(${target} REUSE_FROM orvo_testsupport_core)
      endif()
    else()
      target_precompile_headers(${target} REUSE_FROM orvo_core)
    endif()
  endforeach()
endfunction()
orvo_use_precompiled_headers()
