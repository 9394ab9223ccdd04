# Installation (binaries, templates, menu entry, icon, AppStream data) and the Debian package.
include(GNUInstallDirs)

install(TARGETS NELD neld-cli hmrc-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET NELD AND DEFINED NELD_LO_PROGRAM_DIR)
  # The UNO libraries are found in LibreOffice's own program folder, installed or not.
  set_target_properties(NELD PROPERTIES INSTALL_RPATH ${NELD_LO_PROGRAM_DIR})
endif()
install(FILES ${CMAKE_SOURCE_DIR}/templates/MTD-VAT.ods ${CMAKE_SOURCE_DIR}/templates/MTD-VAT.xlsx
        DESTINATION ${CMAKE_INSTALL_DATADIR}/NELD/templates)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/NELD.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/NELD.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/NELD.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

set(CPACK_PACKAGE_NAME neld)
set(CPACK_PACKAGE_VENDOR "NELD")
set(CPACK_PACKAGE_CONTACT "NELD maintainers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "File UK VAT returns with HMRC under Making Tax Digital")
set(CPACK_PACKAGE_DESCRIPTION "Desktop client for HMRC's VAT API: obligations, liabilities, payments, viewing and filing nine-box returns, with the figures read from a LibreOffice Calc workbook.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# The libraries the binaries link come from dpkg-shlibdeps; Calc (with its windows, so the
# workbook is visible), UNO and the printed page's fonts are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libreoffice-calc, libreoffice-core, fonts-liberation2")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager")
set(CPACK_GENERATOR DEB)
include(CPack)
# Shell completion of neld-cli.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/completions/neld-cli.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME neld-cli)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/completions/_neld-cli DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
