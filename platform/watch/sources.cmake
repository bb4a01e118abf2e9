# The door's screen served to watchers, and their keys, on a Unix socket in
# the node directory.
target_sources(platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/watchframe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/watchserver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/watchclient.cpp)
