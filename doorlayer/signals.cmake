# The signals that reach the door from outside.
target_sources(doorlayer PRIVATE ${CMAKE_CURRENT_LIST_DIR}/signals.cpp)
