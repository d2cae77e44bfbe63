# The sheet tests that press tabs, keys and buttons through the X server's XTest extension.
find_package(X11 COMPONENTS Xtst)
if(X11_FOUND AND X11_Xtst_FOUND)
  target_link_libraries(test_dialogs PRIVATE X11::X11 X11::Xtst)
else()
  message(FATAL_ERROR "test_dialogs needs libx11-dev and libxtst-dev (scripts/setup installs them)")
endif()

# Under a real X server, in a process and on a server of its own.
find_program(XVFB_RUN xvfb-run)
if(XVFB_RUN)
  add_test(NAME SheetsUnderXvfb
           COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x1024x24" env ORVO_QPA_PLATFORM=xcb $<TARGET_FILE:test_dialogs>
                   --gtest_filter=SheetXInputTest.*)
  set_tests_properties(SheetsUnderXvfb PROPERTIES ENVIRONMENT "TZ=Europe/Moscow;LC_ALL=C.UTF-8" TIMEOUT 300)
endif()
