# The running program on the demo workspace, driven through the X server's XTest extension.
target_link_libraries(test_mapmouse PRIVATE orvo_demoarea)
orvo_link_xtest(test_mapmouse)

# Under a real X server of a fixed size, each case in a process and on a server of its own.
foreach(case Scales/MapMouseAtScale.PanZoomTipsAndPicking/City Scales/MapMouseAtScale.PanZoomTipsAndPicking/District
             Scales/MapMouseAtScale.PanZoomTipsAndPicking/Streets MapMouseTest.FirstStartShowsThePanesContentAndAStoredPlacementWins
             DispatcherTest.DoubleClickInTheTreeBringsTheItemIntoTheMiddle DispatcherTest.TheWholeCityStandsInTheMiddleOfTheOverview
             DispatcherTest.ASearchedDistrictIsSeeThrough DispatcherTest.AStreetLabelShowsItsTipWhenTheFocusCameFromTheTree
             DispatcherTest.TheAlarmWindowLeavesItsVehicleInSight DispatcherTest.AlarmWindowsOpenedAtOnceDoNotOverlap
             DispatcherTest.NoAlarmWindowCoversTheNewestAlarmsVehicle
             DispatcherTest.ThePlayersZoomOutStopsWhereTheWheelStops
             DispatcherTest.SpaceOnAVehicleRowHidesItOnTheMap
             DispatcherTest.TheMenuKeyOpensTheRowsPopup)
  string(REGEX REPLACE ".*[./]" "" short ${case})
  orvo_xvfb_test(MapMouseUnderXvfb.${short} test_mapmouse FILTER ${case} SCREEN TIMEOUT 600)
endforeach()
