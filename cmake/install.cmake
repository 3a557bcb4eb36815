# What `cmake --install` puts where, and the Debian package (CPack DEB) that
# installs the same: one package, yafa, of everything installed here.
#
#   bin/yafa                 the command
#   lib/yafa/yafa.cvl        the module file
#   lib/yafa/yafa-*.so       the command's output libraries
#   share/doc/yafa/          README.md, BENCHMARKS.md
#
# The command finds the module and its output libraries in ../lib/yafa from
# its own folder, so lib/yafa is a fixed name under the prefix and not
# CMAKE_INSTALL_LIBDIR (lib/x86_64-linux-gnu on Debian).
#
# Other parts that install something (desktop integration, plug-ins for
# other programs) add their install() rules below the marked line, with the
# folders from GNUInstallDirs where the system expects them; whatever they
# install goes into the same package. Include this file once, after every
# target it names exists.
include(GNUInstallDirs)

set(YAFA_INSTALL_LIBDIR lib/yafa)
set(YAFA_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/yafa)

if(TARGET yafa AND NOT YAFA_FUZZ)
  install(TARGETS yafa RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${YAFA_MODULE_FILE} DESTINATION ${YAFA_INSTALL_LIBDIR})
  if(YAFA_OUTPUT_LIBRARIES)
    install(TARGETS ${YAFA_OUTPUT_LIBRARIES} LIBRARY DESTINATION ${YAFA_INSTALL_LIBDIR})
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/BENCHMARKS.md
          DESTINATION ${YAFA_INSTALL_DOCDIR})
endif()

# ---- install rules of other parts go here ----

# The desktop pieces (desktop/): the gdk-pixbuf loader, the Qt image
# plug-ins, the MIME type and the thumbnailer entry, in the component
# `desktop`.
if(YAFA_DESKTOP_BUILT AND NOT YAFA_FUZZ)
  include(${PROJECT_SOURCE_DIR}/desktop/install_rules.cmake)
endif()

# The package. Its version is the command's (kToolVersion in cli/common.h),
# its dependencies are those dpkg-shlibdeps finds for the files in it.
file(STRINGS ${PROJECT_SOURCE_DIR}/cli/common.h YAFA_VERSION_LINE REGEX "kToolVersion = \"")
string(REGEX REPLACE ".*kToolVersion = \"([^\"]+)\".*" "\\1" YAFA_PACKAGE_VERSION "${YAFA_VERSION_LINE}")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME yafa)
set(CPACK_PACKAGE_VERSION ${YAFA_PACKAGE_VERSION})
set(CPACK_PACKAGE_CONTACT "yafa.cvl developers <yafa@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "YAFA animations: the yafa command and the yafa.cvl module")
set(CPACK_PACKAGE_DESCRIPTION
    "Prints what IFF YAFA animations hold, streams their frames as raw video, writes PNG frames, animated GIF, MP4, WebM, APNG and WebP, and plays them in a window, through the animation-loader module yafa.cvl.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
