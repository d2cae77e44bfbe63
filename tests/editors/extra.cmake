# The editors on the running program's map view, driven through the X server's XTest extension.
target_link_libraries(test_editors PRIVATE orvo_demoarea)
find_package(X11 COMPONENTS Xtst)
if(X11_FOUND AND X11_Xtst_FOUND)
  target_link_libraries(test_editors PRIVATE X11::X11 X11::Xtst)
else()
  message(FATAL_ERROR "test_editors needs libx11-dev and libxtst-dev (scripts/setup installs them)")
endif()

# Under a real X server of a fixed size, in a process and on a server of its own.
find_program(XVFB_RUN xvfb-run)
if(XVFB_RUN)
  add_test(NAME EditorsUnderXvfb
           COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x1024x24" env ORVO_QPA_PLATFORM=xcb $<TARGET_FILE:test_editors>
                   --gtest_filter=EditorsOnMap*)
  set_tests_properties(EditorsUnderXvfb PROPERTIES ENVIRONMENT "TZ=Europe/Moscow;LC_ALL=C.UTF-8" TIMEOUT 600)
endif()

# The route pages on the running program under X, beside the editors (a server of their own).
if(XVFB_RUN)
  add_test(NAME RoutePagesUnderXvfb
           COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x1024x24" env ORVO_QPA_PLATFORM=xcb $<TARGET_FILE:test_editors>
                   --gtest_filter=RoutePagesOnX*)
  set_tests_properties(RoutePagesUnderXvfb PROPERTIES ENVIRONMENT "TZ=Europe/Moscow;LC_ALL=C.UTF-8" TIMEOUT 600)
endif()
