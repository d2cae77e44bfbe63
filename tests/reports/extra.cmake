# The break workbook is written from the vehicle data files of the history tests.
target_sources(test_reports PRIVATE ${CMAKE_SOURCE_DIR}/tests/history/RoverFileFixture.cpp)
