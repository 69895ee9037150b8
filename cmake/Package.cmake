# The Debian package (scripts/package): the server, its photo decoder beside it, the systemd
# unit, its system user and the default environment file.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)  # installing builds only what it installs
install(TARGETS wandeloom RUNTIME DESTINATION lib/wandeloom COMPONENT server)
install(TARGETS wl_imaging LIBRARY DESTINATION lib/wandeloom COMPONENT server)
# The decoder is found next to the executable's real path, so /usr/bin holds a link. The
# .env beside it is the environment file, so the maintenance commands read the service's settings.
install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
  file(CREATE_LINK ../lib/wandeloom/wandeloom \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/wandeloom\" SYMBOLIC)
  file(CREATE_LINK /etc/default/wandeloom \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/wandeloom/.env\" SYMBOLIC)"
        COMPONENT server)
install(FILES packaging/wandeloom.service DESTINATION lib/systemd/system COMPONENT server)
install(FILES packaging/wandeloom.sysusers DESTINATION lib/sysusers.d RENAME wandeloom.conf COMPONENT server)
install(FILES packaging/wandeloom.default DESTINATION /etc/default RENAME wandeloom COMPONENT server)

file(STRINGS ${CMAKE_SOURCE_DIR}/src/core/version.hpp version_line REGEX "kServerVersion = ")
string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" WL_VERSION "${version_line}")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME wandeloom)
set(CPACK_PACKAGE_VERSION ${WL_VERSION})
set(CPACK_PACKAGE_CONTACT "Wandeloom <support@wandeloom.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Wandeloom home server: trip planning for groups, on your own box")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # library dependencies from the binaries themselves
set(CPACK_DEBIAN_PACKAGE_DEPENDS "systemd")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/postinst ${CMAKE_SOURCE_DIR}/packaging/prerm
    ${CMAKE_SOURCE_DIR}/packaging/postrm ${CMAKE_SOURCE_DIR}/packaging/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
