# The DOS clock and delays.
target_sources(platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/realclock.cpp)
