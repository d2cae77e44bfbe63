# The suites driven with the X server's own input: they link XTest, and their real-input cases
# run again under a virtual X server of their own (xvfb-run), with the tests' time zone and locale.

# The suite links Xlib and XTest; a machine without them cannot build the tests at all.
function(orvo_link_xtest target)
  find_package(X11 COMPONENTS Xtst)
  if(X11_FOUND AND X11_Xtst_FOUND)
    target_link_libraries(${target} PRIVATE X11::X11 X11::Xtst)
  else()
    message(FATAL_ERROR "${target} needs libx11-dev and libxtst-dev (scripts/setup installs them)")
  endif()
endfunction()

# orvo_xvfb_test(NAME TARGET [FILTER cases] [SCREEN] [TIMEOUT s] [FAKE_GIS] [ENV var=value...])
# Runs the target's cases (a gtest filter; all without one) under xvfb-run with the xcb platform;
# SCREEN asks for a 1280x1024 screen of 24 bits, FAKE_GIS for the suites' fake service. Nothing
# is added where xvfb-run is missing.
function(orvo_xvfb_test name target)
  cmake_parse_arguments(ARG "SCREEN;FAKE_GIS" "FILTER;TIMEOUT" "ENV" ${ARGN})
  find_program(XVFB_RUN xvfb-run)
  if(NOT XVFB_RUN)
    return()
  endif()
  set(server)
  if(ARG_SCREEN)
    set(server -s "-screen 0 1280x1024x24")
  endif()
  set(filter)
  if(ARG_FILTER)
    set(filter --gtest_filter=${ARG_FILTER})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${XVFB_RUN} -a ${server} env ORVO_QPA_PLATFORM=xcb $<TARGET_FILE:${target}> ${filter})
  set(environment "TZ=Europe/Moscow" "LC_ALL=C.UTF-8" ${ARG_ENV})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}" TIMEOUT ${ARG_TIMEOUT})
  if(ARG_FAKE_GIS)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED fake_gis)
  endif()
endfunction()
