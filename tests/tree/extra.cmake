# The drag of a tree item once more on a real X server.
orvo_xvfb_test(TreeDragUnderXvfb test_tree
               FILTER GpsDlgTest.RealDragMovesAVehicle:GpsDlgTest.CheckBoxRulesByKind:GpsDlgTest.ACharacterOnTheCurrentItemLeavesTheReportLayout:GpsDlgTest.OpenedGroupsStayOpenAcrossARefillAndARestart)
# The demo workspace, for the tree it shows.
target_link_libraries(test_tree PRIVATE orvo_demoarea)
# Keys typed on the tree go in through XTest on the X server.
orvo_link_xtest(test_tree)
