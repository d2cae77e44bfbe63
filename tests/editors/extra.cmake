# The editors on the running program's map view, driven through the X server's XTest extension.
target_link_libraries(test_editors PRIVATE orvo_demoarea)
orvo_link_xtest(test_editors)

# Under a real X server of a fixed size, in a process and on a server of its own.
orvo_xvfb_test(EditorsUnderXvfb test_editors FILTER EditorsOnMap* SCREEN TIMEOUT 600)

# The route pages on the running program under X, beside the editors (a server of their own).
orvo_xvfb_test(RoutePagesUnderXvfb test_editors FILTER RoutePagesOnX* SCREEN TIMEOUT 600)
