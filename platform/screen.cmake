# The text screen, keyboards, clocks and speakers.
target_sources(platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/screen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fakeclock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/realclock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/keydecoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/terminalkeys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/renderer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/speakers.cpp)
