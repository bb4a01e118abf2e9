# The text-file display with control codes.
target_sources(doorlayer PRIVATE ${CMAKE_CURRENT_LIST_DIR}/textfile.cpp)
