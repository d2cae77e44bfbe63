# The automation tests start the program itself, in automated mode, on a private session bus.
if(TARGET Orvo)
  add_dependencies(test_automation Orvo)
  target_compile_definitions(test_automation PRIVATE ORVO_PATH="$<TARGET_FILE:Orvo>"
                             AUTOMATION_CLIENT="${CMAKE_CURRENT_LIST_DIR}/client.py")
endif()
target_link_libraries(test_automation PRIVATE orvo_demoarea Qt6::DBus)
# The stalled service's progress window cancelled with the X server's own pointer, on a server
# of its own.
find_package(X11 COMPONENTS Xtst)
if(X11_FOUND AND X11_Xtst_FOUND)
  target_link_libraries(test_automation PRIVATE X11::X11 X11::Xtst)
else()
  message(FATAL_ERROR "test_automation needs libx11-dev and libxtst-dev (scripts/setup installs them)")
endif()
find_program(XVFB_RUN xvfb-run)
if(XVFB_RUN)
  add_test(NAME AutomationStallUnderXvfb
           COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x1024x24" env ORVO_QPA_PLATFORM=xcb $<TARGET_FILE:test_automation>
                   --gtest_filter=AutomationStallXTest.*)
  set_tests_properties(AutomationStallUnderXvfb PROPERTIES ENVIRONMENT "TZ=Europe/Moscow;LC_ALL=C.UTF-8" TIMEOUT 300
                       FIXTURES_REQUIRED fake_gis)
endif()
