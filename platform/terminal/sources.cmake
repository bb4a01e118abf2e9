# The text screen, its renderer, the local keyboards and the tools' console.
target_sources(platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/consoletext.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/keydecoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/terminalkeys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/renderer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vtpainter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/toolconsole.cpp)
