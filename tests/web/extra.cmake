# The web maps run in one browser for the whole executable, under an X server of its own: the
# executable is one CTest run (its tests are not registered one by one, each would start a
# browser of its own).
set(ORVO_TEST_OWN_RUNS TRUE)
find_program(XVFB_RUN xvfb-run)
if(XVFB_RUN)
  add_test(NAME WebMapsUnderXvfb
           COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x1024x24" env ORVO_QPA_PLATFORM=xcb $<TARGET_FILE:test_web>)
  set_tests_properties(WebMapsUnderXvfb PROPERTIES
    ENVIRONMENT "TZ=Europe/Moscow;LC_ALL=C.UTF-8;QTWEBENGINE_CHROMIUM_FLAGS=--no-sandbox --disable-gpu"
    TIMEOUT 600)
else()
  message(FATAL_ERROR "test_web needs xvfb-run (scripts/setup installs it)")
endif()
# The demo workspace, for the program started from its application object.
target_link_libraries(test_web PRIVATE orvo_demoarea)
# The context-menu case clicks through the X server's XTest extension.
find_package(X11 COMPONENTS Xtst)
if(X11_FOUND AND X11_Xtst_FOUND)
  target_link_libraries(test_web PRIVATE X11::X11 X11::Xtst)
else()
  message(FATAL_ERROR "test_web needs libx11-dev and libxtst-dev (scripts/setup installs them)")
endif()
# The program itself, started as a user starts it by the engine-start test.
if(TARGET Orvo)
  add_dependencies(test_web Orvo)
  target_compile_definitions(test_web PRIVATE ORVO_PATH="$<TARGET_FILE:Orvo>")
endif()
