# What `cmake --install` puts where, and the Debian package `cpack -G DEB` makes of it.
include(GNUInstallDirs)

install(TARGETS quenlow RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# systemd finds units and sysusers files below both /usr and /usr/local.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/quenlow.service DESTINATION lib/systemd/system)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/quenlow.sysusers
        DESTINATION lib/sysusers.d RENAME quenlow.conf)
# The unit reads its environment from /etc/default, whatever the prefix.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/quenlow.default
        DESTINATION /etc/default RENAME quenlow)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/quenlow.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_PACKAGE_NAME quenlow)
set(CPACK_PACKAGE_VENDOR "Quenlow")
set(CPACK_PACKAGE_CONTACT "Quenlow maintainers <maintainers@quenlow.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "self-hosted, multi-user web file manager")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "systemd")
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
    ${PROJECT_SOURCE_DIR}/packaging/debian/postrm
    ${PROJECT_SOURCE_DIR}/packaging/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
