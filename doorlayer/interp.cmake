# The local screen's interpreter, the ANSI music player and screen save/restore.
target_sources(doorlayer PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/localscreen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/music.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screensave.cpp)
