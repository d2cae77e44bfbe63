# The selection page's tree, the report pane's lists and its chart clicked through the X server's
# XTest extension.
find_package(X11 COMPONENTS Xtst)
if(X11_FOUND AND X11_Xtst_FOUND)
  target_link_libraries(test_reports PRIVATE X11::X11 X11::Xtst)
else()
  message(FATAL_ERROR "test_reports needs libx11-dev and libxtst-dev (scripts/setup installs them)")
endif()
find_program(XVFB_RUN xvfb-run)
if(XVFB_RUN)
  add_test(NAME ReportSelectUnderXvfb
           COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x1024x24" env ORVO_QPA_PLATFORM=xcb $<TARGET_FILE:test_reports>
                   --gtest_filter=ReportSelectXInputTest.*)
  set_tests_properties(ReportSelectUnderXvfb PROPERTIES ENVIRONMENT "TZ=Europe/Moscow;LC_ALL=C.UTF-8" TIMEOUT 300)
  add_test(NAME ReportPaneUnderXvfb
           COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x1024x24" env ORVO_QPA_PLATFORM=xcb $<TARGET_FILE:test_reports>
                   --gtest_filter=ReportPaneTest.*)
  set_tests_properties(ReportPaneUnderXvfb PROPERTIES ENVIRONMENT "TZ=Europe/Moscow;LC_ALL=C.UTF-8" TIMEOUT 300)
  add_test(NAME FuelChartPaneUnderXvfb
           COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x1024x24" env ORVO_QPA_PLATFORM=xcb $<TARGET_FILE:test_reports>
                   --gtest_filter=FuelChartPaneTest.*)
  set_tests_properties(FuelChartPaneUnderXvfb PROPERTIES ENVIRONMENT "TZ=Europe/Moscow;LC_ALL=C.UTF-8" TIMEOUT 300)
endif()
