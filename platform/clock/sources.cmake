# The DOS clock and delays: the real one and the fake for tests.
target_sources(platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/realclock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fakeclock.cpp)
