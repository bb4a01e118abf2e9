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
# (/usr/local/lib/systemd/system by default, which systemd reads). The
# service's ExecStart names doorhost under the prefix given at install time.
# Their Documentation= names the man page as man:doorhost(1) under /usr and
# /usr/local, where man looks; under any other prefix as the installed file,
# so that systemd-analyze verify (which runs man for man: links) passes.
if(TARGET doorhost)
  set(DOORHOST_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
      "where cmake --install puts doorhost.service and doorhost.socket, under the prefix")
  set(units ${CMAKE_SOURCE_DIR}/tools/doorhost/systemd)
  install(CODE "
    set(unitdir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${DOORHOST_SYSTEMD_UNIT_DIR}\")
    set(DOORHOST_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    set(DOORHOST_DOCUMENTATION \"man:doorhost(1)\")
    if(NOT \"\${CMAKE_INSTALL_PREFIX}\" MATCHES \"^/usr(/local)?/?\$\")
      set(DOORHOST_DOCUMENTATION \"file://\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1/doorhost.1\")
    endif()
    message(STATUS \"Installing: \${unitdir}/doorhost.service, doorhost.socket\")
    configure_file(\"${units}/doorhost.service.in\" \"\${unitdir}/doorhost.service\" @ONLY)
    configure_file(\"${units}/doorhost.socket\" \"\${unitdir}/doorhost.socket\" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${unitdir}/doorhost.service\" \"\${unitdir}/doorhost.socket\")
  ")
endif()
