# The demo workspace, for the program started from its application object.
target_link_libraries(test_reportcmds PRIVATE orvo_demoarea)

# "Отчеты..." clicked with the X server's own pointer while the history player runs, on a server
# of its own.
orvo_link_xtest(test_reportcmds)
orvo_xvfb_test(ReportCommandsUnderXvfb test_reportcmds FILTER ReportsXInputTest.* SCREEN FAKE_GIS)
