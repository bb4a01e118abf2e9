# DOS paths and names, sharing modes, handles, record and text files.
target_sources(platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/files.cpp)
