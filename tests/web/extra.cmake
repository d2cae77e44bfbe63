# The web maps run in one browser for the whole executable, under an X server of its own: the
# executable is one CTest run (its tests are not registered one by one, each would start a
# browser of its own).
set(ORVO_TEST_OWN_RUNS TRUE)
find_program(XVFB_RUN xvfb-run)
if(NOT XVFB_RUN)
  message(FATAL_ERROR "test_web needs xvfb-run (scripts/setup installs it)")
endif()
orvo_xvfb_test(WebMapsUnderXvfb test_web SCREEN TIMEOUT 600 ENV "QTWEBENGINE_CHROMIUM_FLAGS=--no-sandbox --disable-gpu")
target_link_libraries(test_web PRIVATE orvo_demoarea)
# The context-menu case clicks through the X server's XTest extension.
orvo_link_xtest(test_web)
# The program itself, started as a user starts it by the engine-start test.
if(TARGET Orvo)
  add_dependencies(test_web Orvo)
  target_compile_definitions(test_web PRIVATE ORVO_PATH="$<TARGET_FILE:Orvo>")
endif()
