# The independent writer of vehicle data files, for route following over a vehicle's records.
target_sources(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/history/RoverFileFixture.cpp)
