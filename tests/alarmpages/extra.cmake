# The demo workspace, for the program started from its application object.
target_link_libraries(test_alarmpages PRIVATE orvo_demoarea)

# Check boxes and buttons clicked with the X server's own pointer, on a server of its own.
find_package(X11 COMPONENTS Xtst)
if(X11_FOUND AND X11_Xtst_FOUND)
  target_link_libraries(test_alarmpages PRIVATE X11::X11 X11::Xtst)
else()
  message(FATAL_ERROR "test_alarmpages needs libx11-dev and libxtst-dev (scripts/setup installs them)")
endif()
find_program(XVFB_RUN xvfb-run)
if(XVFB_RUN)
  add_test(NAME AlarmPagesUnderXvfb
           COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x1024x24" env ORVO_QPA_PLATFORM=xcb $<TARGET_FILE:test_alarmpages>
                   --gtest_filter=AlarmXInput*.*)
  set_tests_properties(AlarmPagesUnderXvfb PROPERTIES ENVIRONMENT "TZ=Europe/Moscow;LC_ALL=C.UTF-8" TIMEOUT 300
                       FIXTURES_REQUIRED fake_gis)
endif()
