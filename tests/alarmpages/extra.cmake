# The demo workspace, for the program started from its application object.
target_link_libraries(test_alarmpages PRIVATE orvo_demoarea)

# Check boxes and buttons clicked with the X server's own pointer, on a server of its own.
orvo_link_xtest(test_alarmpages)
orvo_xvfb_test(AlarmPagesUnderXvfb test_alarmpages FILTER AlarmXInput*.* SCREEN FAKE_GIS)
