# The automation tests start the program itself, in automated mode, on a private session bus.
if(TARGET Orvo)
  add_dependencies(test_automation Orvo)
  target_compile_definitions(test_automation PRIVATE ORVO_PATH="$<TARGET_FILE:Orvo>"
                             AUTOMATION_CLIENT="${CMAKE_CURRENT_LIST_DIR}/client.py")
endif()
target_link_libraries(test_automation PRIVATE orvo_demoarea Qt6::DBus)
# The stalled service's progress window cancelled with the X server's own pointer, on a server
# of its own.
orvo_link_xtest(test_automation)
orvo_xvfb_test(AutomationStallUnderXvfb test_automation
               FILTER AutomationStallXTest.* SCREEN FAKE_GIS)
