# The console and keys of the sysop tools.
target_sources(platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/toolconsole.cpp)
