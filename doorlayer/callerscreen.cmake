# The caller's terminal kinds: code page 437 as it is, or a UTF-8 VT terminal
# drawn from a model of the caller's screen.
target_sources(doorlayer PRIVATE ${CMAKE_CURRENT_LIST_DIR}/callerscreen.cpp)
