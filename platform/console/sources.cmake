# The door's local console handed to another program (the sysop's shell)
# and given back across stop signals.
target_sources(platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/console.cpp)
