# The BBS system files, the drop file and the caller's language.
target_sources(doorlayer PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/systemfiles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exitinfo.cpp)
