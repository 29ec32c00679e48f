# What an installed system needs beyond the library's own folder: our four firmware-service
# libraries (libtolvane.so records them as NEEDED and tolvaned links three of them), the
# daemon's configuration file and the programs' manual pages. The Debian packages (debian/)
# take their files from these rules.

# The service libraries go in with their sonames only. Their headers are not public, and an
# unversioned libcfg.so or libipc.so would stand in the way of other projects' development
# links of the same name; libtolvane.so is the one unversioned link we ship.
install(TARGETS zulib zulog cfg ipc LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_SKIP)

# The configuration file: channels commented out, so that a fresh install joins nothing until
# someone names a channel. GNUInstallDirs puts it in /etc for the /usr prefix.
install(FILES ${PROJECT_SOURCE_DIR}/host/tolvane.conf
  DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/tolvane)

# Manual pages made from each program's --help with help2man, plus the sections of man/*.h2m.
# That runs the programs just built, so a cross build or a sanitizer build (whose runtime may
# not start on every kernel) goes without.
find_program(HELP2MAN_PROGRAM help2man)
set(TOLVANE_MAN_DEFAULT OFF)
if(HELP2MAN_PROGRAM AND NOT CMAKE_CROSSCOMPILING AND TOLVANE_SANITIZE STREQUAL "")
  set(TOLVANE_MAN_DEFAULT ON)
endif()
option(TOLVANE_BUILD_MAN "Make the manual pages with help2man" ${TOLVANE_MAN_DEFAULT})
if(TOLVANE_BUILD_MAN)
  if(NOT HELP2MAN_PROGRAM)
    message(FATAL_ERROR "TOLVANE_BUILD_MAN needs help2man (apt-get install help2man)")
  endif()
  set(man_pages)
  # program;section;one-line description
  foreach(entry "tolvaned;8;host daemon of the multicast paging receiver libtolvane"
                "tolvane-phone;1;phone simulator for tolvaned"
                "tolvane-page;1;send a G.711 RTP page to a multicast group"
                "tolvanectl;1;status and control of the paging receiver in tolvaned")
    list(GET entry 0 prog)
    list(GET entry 1 sect)
    list(GET entry 2 desc)
    set(page ${PROJECT_BINARY_DIR}/man/${prog}.${sect})
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${HELP2MAN_PROGRAM} --no-info --no-discard-stderr
              --version-string=${PROJECT_VERSION} --section=${sect} --name=${desc}
              --source=libtolvane --include=${PROJECT_SOURCE_DIR}/man/${prog}.h2m
              --output=${page} $<TARGET_FILE:${prog}>
      DEPENDS ${prog} ${PROJECT_SOURCE_DIR}/man/${prog}.h2m
      COMMENT "Manual page ${prog}(${sect})" VERBATIM)
    list(APPEND man_pages ${page})
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${sect})
  endforeach()
  add_custom_target(tolvane_man ALL DEPENDS ${man_pages})
endif()
