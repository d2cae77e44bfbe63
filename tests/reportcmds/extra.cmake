# The demo workspace, for the program started from its application object.
target_link_libraries(test_reportcmds PRIVATE orvo_demoarea)

# "Отчеты..." clicked with the X server's own pointer while the history player runs, on a server
# of its own.
find_package(X11 COMPONENTS Xtst)
if(X11_FOUND AND X11_Xtst_FOUND)
  target_link_libraries(test_reportcmds PRIVATE X11::X11 X11::Xtst)
else()
  message(FATAL_ERROR "test_reportcmds needs libx11-dev and libxtst-dev (scripts/setup installs them)")
endif()
find_program(XVFB_RUN xvfb-run)
if(XVFB_RUN)
  add_test(NAME ReportCommandsUnderXvfb
           COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x1024x24" env ORVO_QPA_PLATFORM=xcb $<TARGET_FILE:test_reportcmds>
                   --gtest_filter=ReportsXInputTest.*)
  set_tests_properties(ReportCommandsUnderXvfb PROPERTIES ENVIRONMENT "TZ=Europe/Moscow;LC_ALL=C.UTF-8" TIMEOUT 300
                       FIXTURES_REQUIRED fake_gis)
endif()
