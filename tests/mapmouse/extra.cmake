# The running program on the demo workspace, driven through the X server's XTest extension.
target_link_libraries(test_mapmouse PRIVATE orvo_demoarea)
find_package(X11 COMPONENTS Xtst)
if(X11_FOUND AND X11_Xtst_FOUND)
  target_link_libraries(test_mapmouse PRIVATE X11::X11 X11::Xtst)
else()
  message(FATAL_ERROR "test_mapmouse needs libx11-dev and libxtst-dev (scripts/setup installs them)")
endif()

# Under a real X server of a fixed size, each case in a process and on a server of its own.
find_program(XVFB_RUN xvfb-run)
if(XVFB_RUN)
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
    add_test(NAME MapMouseUnderXvfb.${short}
             COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x1024x24" env ORVO_QPA_PLATFORM=xcb $<TARGET_FILE:test_mapmouse>
                     --gtest_filter=${case})
    set_tests_properties(MapMouseUnderXvfb.${short} PROPERTIES ENVIRONMENT "TZ=Europe/Moscow;LC_ALL=C.UTF-8" TIMEOUT 600)
  endforeach()
endif()
