# The speakers: off, a WAV file, the PC-speaker device.
target_sources(platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/speakers.cpp)
