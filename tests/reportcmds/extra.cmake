# The demo workspace, for the program started from its application object.
target_link_libraries(test_reportcmds PRIVATE orvo_demoarea)
