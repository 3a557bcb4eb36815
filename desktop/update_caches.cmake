# Run by `cmake --install` after the desktop files are in place (install
# CODE, desktop/CMakeLists.txt): the MIME database and gdk-pixbuf's loader
# cache of the install prefix.
#
# - A staged install (DESTDIR, or CPack's staging folder) changes nothing:
#   on the target machine the triggers of Debian's shared-mime-info and
#   gdk-pixbuf packages run update-mime-database and
#   gdk-pixbuf-query-loaders --update-cache when a package puts files into
#   their folders.
# - An install into gdk-pixbuf's own prefix (/usr) updates its cache.
# - Any other prefix gets a cache of its own listing the system's loaders
#   and ours: gdk-pixbuf reads it when GDK_PIXBUF_MODULE_FILE names it.
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(NOT "$ENV{DESTDIR}" STREQUAL "" OR prefix MATCHES "/_CPack_Packages/")
  message(STATUS "Staged install: the caches are left to the package's triggers")
  return()
endif()

find_program(update_mime update-mime-database)
if(update_mime)
  execute_process(COMMAND ${update_mime} "${prefix}/share/mime" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(WARNING "update-mime-database ${prefix}/share/mime failed (${rc})")
  endif()
else()
  message(STATUS "No update-mime-database: run it on ${prefix}/share/mime (Debian: shared-mime-info)")
endif()

if(YAFA_PIXBUF_QUERY STREQUAL "" OR NOT EXISTS "${prefix}/${YAFA_PIXBUF_MODULEDIR}/libpixbufloader-yafa.so")
  return()
endif()
set(run ${CMAKE_COMMAND} -E env)
if(NOT YAFA_QUERY_PRELOAD STREQUAL "")
  list(APPEND run "LD_PRELOAD=${YAFA_QUERY_PRELOAD}" "ASAN_OPTIONS=detect_leaks=0")
endif()
if("${prefix}/${YAFA_PIXBUF_MODULEDIR}" STREQUAL "${YAFA_PIXBUF_SYSTEM_MODULEDIR}")
  execute_process(COMMAND ${run} ${YAFA_PIXBUF_QUERY} --update-cache RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(WARNING "gdk-pixbuf-query-loaders --update-cache failed (${rc})")
  endif()
else()
  file(GLOB system_loaders "${YAFA_PIXBUF_SYSTEM_MODULEDIR}/*.so")
  list(FILTER system_loaders EXCLUDE REGEX "/libpixbufloader-yafa\\.so$")
  execute_process(COMMAND ${run} ${YAFA_PIXBUF_QUERY} ${system_loaders}
                          "${prefix}/${YAFA_PIXBUF_MODULEDIR}/libpixbufloader-yafa.so"
                  OUTPUT_FILE "${prefix}/${YAFA_PIXBUF_CACHE}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(WARNING "gdk-pixbuf-query-loaders failed (${rc})")
  endif()
  message(STATUS "gdk-pixbuf loader cache: GDK_PIXBUF_MODULE_FILE=${prefix}/${YAFA_PIXBUF_CACHE}")
endif()
