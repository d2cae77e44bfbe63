# A process that stores records for several vehicles until it is killed, for the kill test.
add_executable(rover_kill_child ${CMAKE_CURRENT_LIST_DIR}/child/RoverKillChild.cpp)
target_link_libraries(rover_kill_child PRIVATE orvo_history orvo_core)
add_dependencies(test_history rover_kill_child)
target_compile_definitions(test_history PRIVATE ROVER_KILL_CHILD_PATH="$<TARGET_FILE:rover_kill_child>")
