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
orvo_xvfb_test(ShellWindowsUnderXvfb test_shell FILTER StartupTest.*:WindowPosTest.*)

# The map view and its tooltip on a real X server (mouse grab, widgetAt, focus).
orvo_xvfb_test(MapViewUnderXvfb test_shell FILTER MapToolTipTest.*:OrvoViewTest.*:MapController*)
# The main frame's lock indicators with real key presses (XTest) on a real X server, with the
# other frame commands once more there.
orvo_link_xtest(test_shell)
orvo_xvfb_test(FrameCommandsUnderXvfb test_shell FILTER FrameCommandsTest.*)
