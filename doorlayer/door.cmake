# The status bar, the sysop hot keys and the call termination.
target_sources(doorlayer PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/statusbar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hotkeys.cpp)
