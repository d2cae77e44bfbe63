# The updater tests run the built updater; the first-login dialog needs widgets offscreen.
if(TARGET Trosel)
  add_dependencies(test_updates Trosel)
  target_compile_definitions(test_updates PRIVATE TROSEL_PATH="$<TARGET_FILE:Trosel>")
endif()

# The application tests run on a demo workspace and read a crash report the crash child makes.
target_link_libraries(test_updates PRIVATE orvo_demoarea)
add_dependencies(test_updates crash_child)
target_compile_definitions(test_updates PRIVATE CRASH_CHILD_PATH="$<TARGET_FILE:crash_child>")
