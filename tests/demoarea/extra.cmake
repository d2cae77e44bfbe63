# The demo workspace builder is a tools library of its own.
target_link_libraries(test_demoarea PRIVATE orvo_demoarea)
