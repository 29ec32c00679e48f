# What an installed system needs beyond the library's own folder: our four firmware-service
# libraries (libtolvane.so records them as NEEDED and tolvaned links three of them), the
# daemon's configuration file and the programs' manual pages. The Debian packages (debian/)
# take their files from these rules.

# The service libraries keep the firmware's names (libtolvane.so.1 records their sonames), which
# are too generic for the public library folder: they go into a folder of this project's own,
# with their sonames only (their headers are not public). libtolvane.so, the daemon and the
# tools find them through a RUNPATH relative to themselves ($ORIGIN), so an install under any
# prefix works as it is; on a phone, where that folder does not exist, the loader takes the
# firmware's own libraries of the same sonames from its usual folders.
set(TOLVANE_SERVICE_LIBDIR "${CMAKE_INSTALL_LIBDIR}/tolvane" CACHE STRING
  "Folder of the firmware-service libraries, relative to the prefix")
install(TARGETS zulib zulog cfg ipc LIBRARY DESTINATION ${TOLVANE_SERVICE_LIBDIR} NAMELINK_SKIP)
# tolvane_origin_rpath(<var> <installed folder of the object>): $ORIGIN/<path to the services>.
function(tolvane_origin_rpath var from)
  file(RELATIVE_PATH rel "/prefix/${from}" "/prefix/${TOLVANE_SERVICE_LIBDIR}")
  if(rel STREQUAL "")
    set(${var} "$ORIGIN" PARENT_SCOPE)
  else()
    set(${var} "$ORIGIN/${rel}" PARENT_SCOPE)
  endif()
endfunction()
tolvane_origin_rpath(rpath_lib ${CMAKE_INSTALL_LIBDIR})
tolvane_origin_rpath(rpath_bin ${CMAKE_INSTALL_BINDIR})
set_target_properties(tolvane PROPERTIES INSTALL_RPATH "${rpath_lib}")
set_target_properties(zulib zulog cfg ipc PROPERTIES INSTALL_RPATH "$ORIGIN")
foreach(prog tolvaned tolvanectl tolvane-phone tolvane-page)
  if(TARGET ${prog})
    set_target_properties(${prog} PROPERTIES INSTALL_RPATH "${rpath_bin}")
  endif()
endforeach()

# The configuration file: channels commented out, so that a fresh install joins nothing until
# someone names a channel. Under the prefix ("cmake --install --prefix DIR" puts it in
# DIR/etc/tolvane); the Debian build sets /etc.
install(FILES ${PROJECT_SOURCE_DIR}/host/tolvane.conf
  DESTINATION ${CMAKE_INSTALL_SYSCONFDIR}/tolvane)

# tolvane.conf(5), made from docs/configuration.md by man/md2man.awk (awk is part of every
# Debian system), so that the page says what the document says as the document changes.
find_program(AWK_PROGRAM NAMES awk mawk gawk REQUIRED)
set(conf_page ${PROJECT_BINARY_DIR}/man/tolvane.conf.5)
add_custom_command(OUTPUT ${conf_page}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
  COMMAND ${AWK_PROGRAM} -v name=tolvane.conf -v section=5
          "-v" "desc=configuration file of tolvaned, the paging receiver's host daemon"
          -v version=${PROJECT_VERSION} -f ${PROJECT_SOURCE_DIR}/man/md2man.awk
          ${PROJECT_SOURCE_DIR}/docs/configuration.md > ${conf_page}
  DEPENDS ${PROJECT_SOURCE_DIR}/man/md2man.awk ${PROJECT_SOURCE_DIR}/docs/configuration.md
  COMMENT "Manual page tolvane.conf(5)" VERBATIM)
add_custom_target(tolvane_conf_man ALL DEPENDS ${conf_page})
install(FILES ${conf_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)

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
