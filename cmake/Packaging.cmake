# What a desktop installation holds besides the programs (the menu entry,
# icons, AppStream metainfo, the manual page, the package's own documents),
# and the Debian package made from it with CPack: `bash scripts/package`.

set(MORROWKEEP_MAINTAINER "Morrowkeep developers <maintainers@morrowkeep.org>")
# The release date of this version, as the metainfo and the changelog give it.
set(MORROWKEEP_RELEASE_DATE_ISO "2026-12-15")
set(MORROWKEEP_RELEASE_DATE "Tue, 15 Dec 2026 12:00:00 +0000")

set(desktop_dir ${CMAKE_SOURCE_DIR}/resources/desktop)
set(generated ${CMAKE_BINARY_DIR}/generated/install)

# The menu entry and the envelope icon, named after the application id as the
# desktop expects: scalable, and drawn at the sizes menus and docks ask for.
install(FILES ${desktop_dir}/${MORROWKEEP_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${desktop_dir}/${MORROWKEEP_APP_ID}.svg DESTINATION share/icons/hicolor/scalable/apps)
install(FILES ${desktop_dir}/${MORROWKEEP_APP_ID}.png DESTINATION share/icons/hicolor/64x64/apps)
foreach(size 16 24 32 48 128 256)
  install(FILES ${desktop_dir}/hicolor/${size}x${size}/${MORROWKEEP_APP_ID}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()

# Software centres read the metainfo; `appstreamcli validate` checks it.
configure_file(${desktop_dir}/${MORROWKEEP_APP_ID}.metainfo.xml ${generated}/${MORROWKEEP_APP_ID}.metainfo.xml @ONLY)
install(FILES ${generated}/${MORROWKEEP_APP_ID}.metainfo.xml DESTINATION share/metainfo)

# The manual page and the Debian changelog, compressed as Debian policy asks
# (-n: no time stamp, so the same sources give the same bytes).
configure_file(${CMAKE_SOURCE_DIR}/resources/man/morrowkeep.1 ${generated}/morrowkeep.1 @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/resources/man/morrowkeep-launcher.1 ${generated}/morrowkeep-launcher.1 @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/resources/debian/changelog.in ${generated}/changelog @ONLY)
find_program(GZIP gzip REQUIRED)
set(compressed ${generated}/morrowkeep.1.gz ${generated}/morrowkeep-launcher.1.gz ${generated}/changelog.gz)
add_custom_command(OUTPUT ${compressed}
                   COMMAND ${GZIP} -9nkf ${generated}/morrowkeep.1 ${generated}/morrowkeep-launcher.1
                           ${generated}/changelog
                   DEPENDS ${generated}/morrowkeep.1 ${generated}/morrowkeep-launcher.1 ${generated}/changelog
                   COMMENT "Compressing the manual page and the changelog")
add_custom_target(mk_install_docs ALL DEPENDS ${compressed})
install(FILES ${generated}/morrowkeep.1.gz ${generated}/morrowkeep-launcher.1.gz DESTINATION share/man/man1)
install(FILES ${generated}/changelog.gz ${CMAKE_SOURCE_DIR}/resources/debian/copyright
        DESTINATION share/doc/morrowkeep)

# The Debian package. CPack's DEB generator packs the same install rules as
# `cmake --install`, from an already built tree; dpkg-shlibdeps computes the
# library dependencies from the binaries.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "morrowkeep")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Morrowkeep")
set(CPACK_PACKAGE_CONTACT ${MORROWKEEP_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${MORROWKEEP_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION "mail")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so no binary names them: the X11/Wayland platform
# plugins the tray application needs, and the program that opens the guide,
# folders and web pages.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, libqt6svg6, gnome-keyring | kwalletmanager")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keep local backups of Gmail mailboxes")
# The synopsis comes from the summary; CPack indents these lines.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Morrowkeep lives in the system tray and backs up every message of your Gmail
accounts over IMAP with verified TLS, one .eml file per message in a dated
folder tree, indexed in SQLite. It runs on a schedule or from the command
line, takes snapshots of folders and restores them into an account.")
# Pack what was built: scripts/package builds the programs only, and CI the
# whole tree before it; neither wants `cpack` to build every test first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)
