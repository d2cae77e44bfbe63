# The demo workspace, for the program started from its application object.
target_link_libraries(test_treecmds PRIVATE orvo_demoarea)

# The tree's context menus opened with the X server's own pointer, on a server of its own.
find_package(X11 COMPONENTS Xtst)
if(X11_FOUND AND X11_Xtst_FOUND)
  target_link_libraries(test_treecmds PRIVATE X11::X11 X11::Xtst)
else()
  message(FATAL_ERROR "test_treecmds needs libx11-dev and libxtst-dev (scripts/setup installs them)")
endif()
find_program(XVFB_RUN xvfb-run)
if(XVFB_RUN)
  add_test(NAME TreeCommandsUnderXvfb
           COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x1024x24" env ORVO_QPA_PLATFORM=xcb $<TARGET_FILE:test_treecmds>
                   --gtest_filter=TreeCommandsXInput.*)
  set_tests_properties(TreeCommandsUnderXvfb PROPERTIES ENVIRONMENT "TZ=Europe/Moscow;LC_ALL=C.UTF-8" TIMEOUT 300
                       FIXTURES_REQUIRED fake_gis)
endif()
