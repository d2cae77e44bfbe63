# The updater tests run the built updater; the first-login dialog needs widgets offscreen.
if(TARGET Trosel)
  add_dependencies(test_updates Trosel)
  target_compile_definitions(test_updates PRIVATE TROSEL_PATH="$<TARGET_FILE:Trosel>")
endif()
