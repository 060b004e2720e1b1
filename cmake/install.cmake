# The desktop entry and icon; the programs install themselves (src/app, src/batch).
include(GNUInstallDirs)
install(FILES ${PROJECT_SOURCE_DIR}/data/vortelle.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/data/vortelle.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
