# DOS files: error numbers and the fatal stop, paths and DOS names, sharing
# and handles, record files, text files, replacing a file.
target_sources(platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/errors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/paths.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dosfile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recordfile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/textfile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/replace.cpp)
