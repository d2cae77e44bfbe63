# The demo workspace builder is a tools library of its own.
target_link_libraries(test_demoarea PRIVATE orvo_demoarea)

# The program itself, run on a demo workspace by the exit test, and a preloaded shim with
# which that test makes its disk hang.
if(TARGET Orvo)
  add_library(orvo_stall_fsync SHARED ${CMAKE_CURRENT_LIST_DIR}/shim/StallFsync.cpp)
  target_link_libraries(orvo_stall_fsync PRIVATE ${CMAKE_DL_LIBS})
  add_dependencies(test_demoarea Orvo orvo_stall_fsync)
  target_compile_definitions(test_demoarea PRIVATE ORVO_PATH="$<TARGET_FILE:Orvo>"
                             STALL_FSYNC_PATH="$<TARGET_FILE:orvo_stall_fsync>")
endif()
