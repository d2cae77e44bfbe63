# The demo workspace, for the program started from its application object.
target_link_libraries(test_settings PRIVATE orvo_demoarea)

# The menus opened with the X server's own pointer, on a server of its own.
orvo_link_xtest(test_settings)
orvo_xvfb_test(SettingsMenuUnderXvfb test_settings FILTER SettingsXInput.* SCREEN FAKE_GIS)
