# Where a desktop finds the player: its menu entry, icon and software-centre description.
include(GNUInstallDirs)

set(QUILLFEN_DATA_DIR ${PROJECT_SOURCE_DIR}/data)

install(FILES ${QUILLFEN_DATA_DIR}/quillfen.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${QUILLFEN_DATA_DIR}/quillfen.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${QUILLFEN_DATA_DIR}/quillfen.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
