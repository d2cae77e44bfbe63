# The chart's mouse cases run offscreen with Qt's synthetic events and again under a real X
# server, driven through its XTest extension.
find_package(X11 COMPONENTS Xtst)
if(X11_FOUND AND X11_Xtst_FOUND)
  target_link_libraries(test_chart PRIVATE X11::X11 X11::Xtst)
else()
  message(FATAL_ERROR "test_chart needs libx11-dev and libxtst-dev (scripts/setup installs them)")
endif()
find_program(XVFB_RUN xvfb-run)
if(XVFB_RUN)
  add_test(NAME ChartInputUnderXvfb
           COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x1024x24" env ORVO_QPA_PLATFORM=xcb $<TARGET_FILE:test_chart>
                   --gtest_filter=ChartInputTest.*)
  set_tests_properties(ChartInputUnderXvfb PROPERTIES ENVIRONMENT "TZ=Europe/Moscow;LC_ALL=C.UTF-8" TIMEOUT 300)
endif()
