# Where a desktop finds the player: its menu entry, icon and software-centre description; and the
# manual page, the changelog and the copyright where Debian's tools look for them.
include(GNUInstallDirs)

set(QUILLFEN_DATA_DIR ${PROJECT_SOURCE_DIR}/data)

install(FILES ${QUILLFEN_DATA_DIR}/quillfen.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${QUILLFEN_DATA_DIR}/quillfen.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${QUILLFEN_DATA_DIR}/quillfen.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Compressed as Debian wants them: best compression, no name or time stamp, so a rebuild is identical.
find_program(QF_GZIP gzip REQUIRED)
set(QF_GZIPPED)
foreach(pair "quillfen.1;quillfen.1.gz" "changelog.Debian;changelog.Debian.gz")
  list(GET pair 0 source)
  list(GET pair 1 target)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/data/${target}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/data
    COMMAND ${QF_GZIP} -9nc ${QUILLFEN_DATA_DIR}/${source} > ${CMAKE_BINARY_DIR}/data/${target}
    DEPENDS ${QUILLFEN_DATA_DIR}/${source} VERBATIM)
  list(APPEND QF_GZIPPED ${CMAKE_BINARY_DIR}/data/${target})
endforeach()
add_custom_target(quillfen_docs ALL DEPENDS ${QF_GZIPPED})

install(FILES ${CMAKE_BINARY_DIR}/data/quillfen.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/data/changelog.Debian.gz ${QUILLFEN_DATA_DIR}/copyright
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quillfen)
install(FILES ${QUILLFEN_DATA_DIR}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
  RENAME quillfen)
