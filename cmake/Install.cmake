# cmake --install: every program to bin/, its man page (man/NAME.1) to
# share/man/man1/. A program of SUITE_PROGRAMS joins when its target exists.
foreach(program ${SUITE_PROGRAMS})
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    if(EXISTS ${CMAKE_SOURCE_DIR}/man/${program}.1)
      install(FILES ${CMAKE_SOURCE_DIR}/man/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
  endif()
endforeach()
install(FILES README.md CHANGELOG.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The systemd units of doorhost, under the prefix's systemd unit directory
# (/usr/local/lib/systemd/system by default, which systemd reads), or in the
# absolute directory given (a package's /lib/systemd/system). The service's
# ExecStart names doorhost under the prefix given at install time. It runs
# as a dynamic user, or as DOORHOST_SERVICE_USER when that is set (a system
# user that a package makes). Their Documentation= names the man page as
# man:doorhost(1) under /usr and /usr/local, where man looks; under any other
# prefix as the installed file, so that systemd-analyze verify (which runs
# man for man: links) passes.
if(TARGET doorhost)
  set(DOORHOST_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
      "where cmake --install puts doorhost.service and doorhost.socket: under the prefix, or an absolute directory")
  set(DOORHOST_SERVICE_USER "" CACHE STRING
      "the system user doorhost.service runs as (empty: a dynamic user)")
  if(DOORHOST_SERVICE_USER STREQUAL "")
    set(DOORHOST_SERVICE_USER_LINES "DynamicUser=yes")
  else()
    set(DOORHOST_SERVICE_USER_LINES "User=${DOORHOST_SERVICE_USER}\nGroup=${DOORHOST_SERVICE_USER}")
  endif()
  if(IS_ABSOLUTE "${DOORHOST_SYSTEMD_UNIT_DIR}")
    set(unitdir_code "\$ENV{DESTDIR}${DOORHOST_SYSTEMD_UNIT_DIR}")
  else()
    set(unitdir_code "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${DOORHOST_SYSTEMD_UNIT_DIR}")
  endif()
  set(units ${CMAKE_SOURCE_DIR}/tools/doorhost/systemd)
  install(CODE "
    set(unitdir \"${unitdir_code}\")
    set(DOORHOST_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    set(DOORHOST_DOCUMENTATION \"man:doorhost(1)\")
    if(NOT \"\${CMAKE_INSTALL_PREFIX}\" MATCHES \"^/usr(/local)?/?\$\")
      set(DOORHOST_DOCUMENTATION \"file://\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1/doorhost.1\")
    endif()
    set(DOORHOST_SERVICE_USER_LINES \"${DOORHOST_SERVICE_USER_LINES}\")
    message(STATUS \"Installing: \${unitdir}/doorhost.service, doorhost.socket\")
    configure_file(\"${units}/doorhost.service.in\" \"\${unitdir}/doorhost.service\" @ONLY)
    configure_file(\"${units}/doorhost.socket\" \"\${unitdir}/doorhost.socket\" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${unitdir}/doorhost.service\" \"\${unitdir}/doorhost.socket\")
  ")
endif()
