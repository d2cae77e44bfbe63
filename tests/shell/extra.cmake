# A second process that writes settings, so that the tests can read what another process wrote.
add_executable(settings_child ${CMAKE_CURRENT_LIST_DIR}/child/SettingsChild.cpp)
target_link_libraries(settings_child PRIVATE orvo_shell orvo_core)
add_dependencies(test_shell settings_child)
target_compile_definitions(test_shell PRIVATE SETTINGS_CHILD_PATH="$<TARGET_FILE:settings_child>")

# A program that crashes in the way it is told, for the crash reporter's tests.
add_executable(crash_child ${CMAKE_CURRENT_LIST_DIR}/crash/CrashChild.cpp)
target_link_libraries(crash_child PRIVATE orvo_shell orvo_core)
add_dependencies(test_shell crash_child)
target_compile_definitions(test_shell PRIVATE CRASH_CHILD_PATH="$<TARGET_FILE:crash_child>")

# The program itself, for the tests that start it twice.
if(TARGET Orvo)
  add_dependencies(test_shell Orvo)
  target_compile_definitions(test_shell PRIVATE ORVO_PATH="$<TARGET_FILE:Orvo>")
endif()

# The window tests once more on a real X server.
find_program(XVFB_RUN xvfb-run)
if(XVFB_RUN)
  add_test(NAME ShellWindowsUnderXvfb
           COMMAND ${XVFB_RUN} -a env ORVO_QPA_PLATFORM=xcb $<TARGET_FILE:test_shell>
                   --gtest_filter=StartupTest.*:WindowPosTest.*)
  set_tests_properties(ShellWindowsUnderXvfb PROPERTIES ENVIRONMENT "TZ=Europe/Moscow;LC_ALL=C.UTF-8" TIMEOUT 300)
endif()

# The map view and its tooltip on a real X server (mouse grab, widgetAt, focus).
if(XVFB_RUN)
  add_test(NAME MapViewUnderXvfb
           COMMAND ${XVFB_RUN} -a env ORVO_QPA_PLATFORM=xcb $<TARGET_FILE:test_shell>
                   --gtest_filter=MapToolTipTest.*:OrvoViewTest.*:MapController*)
  set_tests_properties(MapViewUnderXvfb PROPERTIES ENVIRONMENT "TZ=Europe/Moscow;LC_ALL=C.UTF-8" TIMEOUT 300)
endif()
# The main frame's lock indicators with real key presses (XTest) on a real X server, with the
# other frame commands once more there.
find_package(X11 COMPONENTS Xtst)
if(X11_FOUND AND X11_Xtst_FOUND)
  target_link_libraries(test_shell PRIVATE X11::X11 X11::Xtst)
else()
  message(FATAL_ERROR "test_shell needs libx11-dev and libxtst-dev (scripts/setup installs them)")
endif()
if(XVFB_RUN)
  add_test(NAME FrameCommandsUnderXvfb
           COMMAND ${XVFB_RUN} -a env ORVO_QPA_PLATFORM=xcb $<TARGET_FILE:test_shell>
                   --gtest_filter=FrameCommandsTest.*)
  set_tests_properties(FrameCommandsUnderXvfb PROPERTIES ENVIRONMENT "TZ=Europe/Moscow;LC_ALL=C.UTF-8" TIMEOUT 300)
endif()
