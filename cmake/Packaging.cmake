# Installing and packaging: `cmake --install build --prefix P` puts the command in P/bin, the
# component, its companions and the platform library in P/lib (the command finds them there as
# <program>/../lib, and they find each other through $ORIGIN), and the bundled data in
# P/share/norvane (the command's <program>/../share/norvane). `make package` makes a Debian
# package of the same tree under /usr.
include(GNUInstallDirs)

install(TARGETS norvane_cli RUNTIME DESTINATION bin)
# The libraries are loaded by name from the folder beside the command (the class registry names
# their paths), so they keep their plain names and go to lib, not to a multiarch folder.
install(TARGETS nvplatform norvane brackwell tarnwick LIBRARY DESTINATION lib)

# The data as the build lays it out: built books and sample KLADR included. Index files and
# temporary files that a run may have left beside the KLADR tables are rebuilt where needed.
foreach(dir config schema books kladr examples)
  install(DIRECTORY ${NORVANE_DATA_OUT}/${dir} DESTINATION share/norvane
          PATTERN "*.NVX" EXCLUDE PATTERN "*.tmp" EXCLUDE PATTERN "*.nvx" EXCLUDE)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME norvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Norvane maintainers <maintainers@norvane.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "checker of 2-NDFL income-certificate XML files")
set(CPACK_PACKAGE_DESCRIPTION
    "Checks 2-NDFL income-certificate files against the schema, the reference books and the
KLADR address classifier, stores the accepted certificates in SQLite or PostgreSQL and writes a
processing protocol. The norvane command and the automation component it drives.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# Debug information stays in the build; the package carries the programs alone.
set(CPACK_STRIP_FILES TRUE)
# The libraries the programs link, by their Debian package names (bookworm).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, libxml2, libsqlite3-0, libpq5")
include(CPack)
