# The caller's line: the fake for tests.
target_sources(platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/fakeline.cpp)
