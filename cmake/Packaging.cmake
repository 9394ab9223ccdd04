# Installation (binaries, templates, menu entry, icon, AppStream data, manual pages, the Debian
# documents) and the Debian package.
include(GNUInstallDirs)

# The programs people run are on the PATH; the simulator and the demo workbook tool, which serve
# trying NELD out (scripts/run) and its tests, stay in NELD's private folder beside the sign-in module.
set(NELD_PRIVATE_DIR ${CMAKE_INSTALL_LIBDIR}/neld)
install(TARGETS NELD neld-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS hmrc-sim RUNTIME DESTINATION ${NELD_PRIVATE_DIR})
if(TARGET neld-demo-workbook)
  install(TARGETS neld-demo-workbook RUNTIME DESTINATION ${NELD_PRIVATE_DIR})
endif()
# The UNO libraries live in LibreOffice's own program folder, which is not on the linker's path and
# which LibreOffice's SDK tells programs to find by their run path. Only that folder is named, for
# the programs that link UNO; it is lintian's one documented exception (packaging/lintian-overrides).
foreach(t NELD neld-cli neld-demo-workbook)
  if(TARGET ${t} AND DEFINED NELD_LO_PROGRAM_DIR)
    set_target_properties(${t} PROPERTIES INSTALL_RPATH ${NELD_LO_PROGRAM_DIR})
  endif()
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/templates/MTD-VAT.ods ${CMAKE_SOURCE_DIR}/templates/MTD-VAT.xlsx
        DESTINATION ${CMAKE_INSTALL_DATADIR}/NELD/templates)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/NELD.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/NELD.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/NELD.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        RENAME org.neld.NELD.metainfo.xml)

# Manual pages and the changelog, compressed as Debian wants them (gzip -9n: no name, no time).
set(NELD_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${NELD_PACKAGING_OUT})
foreach(src NELD.1 neld-cli.1 changelog)
  set(in ${CMAKE_SOURCE_DIR}/packaging/${src})
  set(out ${NELD_PACKAGING_OUT}/${src}.gz)
  add_custom_command(OUTPUT ${out} COMMAND gzip -9nc ${in} > ${out} DEPENDS ${in} VERBATIM)
  list(APPEND NELD_PACKAGING_FILES ${out})
endforeach()
add_custom_target(neld_packaging_files ALL DEPENDS ${NELD_PACKAGING_FILES})
install(FILES ${NELD_PACKAGING_OUT}/NELD.1.gz ${NELD_PACKAGING_OUT}/neld-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${NELD_PACKAGING_OUT}/changelog.gz ${CMAKE_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/neld)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME neld)

set(CPACK_PACKAGE_NAME neld)
set(CPACK_PACKAGE_VENDOR "NELD")
set(CPACK_PACKAGE_CONTACT "NELD maintainers <neld-maintainers@example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "file UK VAT returns with HMRC under Making Tax Digital")
set(CPACK_PACKAGE_DESCRIPTION "Desktop program and command-line tool for HMRC's VAT API.\nIt shows obligations, liabilities and payments, shows returns\nalready filed, and files nine-box returns, with the figures read\nfrom a LibreOffice Calc workbook.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the binaries link come from dpkg-shlibdeps; Calc (with its windows, so the
# workbook is visible), UNO and the printed page's fonts are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libreoffice-calc, libreoffice-core, fonts-liberation2, libqt6sql6-sqlite")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_GENERATOR DEB)
include(CPack)
# Shell completion of neld-cli.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/completions/neld-cli.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME neld-cli)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/completions/_neld-cli DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
