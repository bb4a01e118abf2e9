# The caller's line: a buffered descriptor line and its backends (socket,
# telnet through libtelnet, serial device, standard input and output), and
# the factory that reads DOOR_LINE.
target_sources(platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/descriptorline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/socketline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ttyline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linefactory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/terminalkind.cpp)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBTELNET REQUIRED IMPORTED_TARGET libtelnet)
# Debian's libtelnet is a static library built with zlib.
find_package(ZLIB REQUIRED)
target_link_libraries(platform PUBLIC PkgConfig::LIBTELNET ZLIB::ZLIB)
