# The demo workspace, for the program started from its application object.
target_link_libraries(test_treecmds PRIVATE orvo_demoarea)

# The tree's context menus opened with the X server's own pointer, on a server of its own.
orvo_link_xtest(test_treecmds)
orvo_xvfb_test(TreeCommandsUnderXvfb test_treecmds FILTER TreeCommandsXInput.* SCREEN FAKE_GIS)
