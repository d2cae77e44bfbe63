# The renderer's reference pictures are drawn with the real map objects, which the map content
# above this layer defines.
target_link_libraries(test_map PRIVATE orvo_mapcontent)
# It links the widgets through them but is no widget test: neither set of precompiled headers
# matches its flags.
set_target_properties(test_map PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)
