# Mouse and keyboard through the X server's XTest extension.
find_package(X11 COMPONENTS Xtst)
if(X11_FOUND AND X11_Xtst_FOUND)
  target_link_libraries(test_controls PRIVATE X11::X11 X11::Xtst)
else()
  message(FATAL_ERROR "test_controls needs libx11-dev and libxtst-dev (scripts/setup installs them)")
endif()

# The suites that need real input, each on an X server of its own (skipped without one).
find_program(XVFB_RUN xvfb-run)
if(XVFB_RUN)
  foreach(suite XButtonInput ColourPickerInput)
    add_test(NAME ${suite}UnderXvfb
             COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x1024x24" env ORVO_QPA_PLATFORM=xcb $<TARGET_FILE:test_controls>
                     --gtest_filter=${suite}.*)
    set_tests_properties(${suite}UnderXvfb PROPERTIES ENVIRONMENT "TZ=Europe/Moscow;LC_ALL=C.UTF-8" TIMEOUT 300)
  endforeach()
endif()
# The demo workspace, for the program started from its application object.
target_link_libraries(test_controls PRIVATE orvo_demoarea)
