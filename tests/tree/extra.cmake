# The drag of a tree item once more on a real X server.
find_program(XVFB_RUN xvfb-run)
if(XVFB_RUN)
  add_test(NAME TreeDragUnderXvfb
           COMMAND ${XVFB_RUN} -a env ORVO_QPA_PLATFORM=xcb $<TARGET_FILE:test_tree>
                   --gtest_filter=GpsDlgTest.RealDragMovesAVehicle:GpsDlgTest.CheckBoxRulesByKind:GpsDlgTest.ACharacterOnTheCurrentItemLeavesTheReportLayout:GpsDlgTest.OpenedGroupsStayOpenAcrossARefillAndARestart)
  set_tests_properties(TreeDragUnderXvfb PROPERTIES ENVIRONMENT "TZ=Europe/Moscow;LC_ALL=C.UTF-8" TIMEOUT 300)
endif()
# The demo workspace, for the tree it shows.
target_link_libraries(test_tree PRIVATE orvo_demoarea)
# Keys typed on the tree go in through XTest on the X server.
find_package(X11 COMPONENTS Xtst)
if(X11_FOUND AND X11_Xtst_FOUND)
  target_link_libraries(test_tree PRIVATE X11::X11 X11::Xtst)
else()
  message(FATAL_ERROR "test_tree needs libx11-dev and libxtst-dev (scripts/setup installs them)")
endif()
