# Resources of the zip tests (ExtractResourceToFile reads the Qt resource system).
target_sources(test_${name} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ZipTestResources.qrc)
