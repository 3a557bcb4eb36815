# The desktop pieces' install rules, included by cmake/install.cmake (so
# that they go into the same install and Debian package as the rest), in
# the component `desktop`. The folders are those of gdk-pixbuf and Qt
# (pkg-config, Qt's own paths), relative to their prefix, and not
# GNUInstallDirs': they look in lib/x86_64-linux-gnu whatever the
# install's prefix.
if(TARGET pixbufloader-yafa)
  install(TARGETS pixbufloader-yafa LIBRARY DESTINATION ${YAFA_PIXBUF_MODULEDIR} COMPONENT desktop)
endif()
foreach(qt 6 5)
  if(TARGET qyafa_qt${qt})
    install(TARGETS qyafa_qt${qt} LIBRARY DESTINATION ${YAFA_QT${qt}_PLUGINS_REL}/imageformats COMPONENT desktop)
  endif()
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/desktop/yafa-mime.xml DESTINATION share/mime/packages COMPONENT desktop)
install(FILES ${PROJECT_SOURCE_DIR}/desktop/yafa.thumbnailer DESTINATION share/thumbnailers COMPONENT desktop)

# The caches, after the files: gdk-pixbuf's loader cache and the MIME
# database of the prefix (update_caches.cmake; not for a staged install).
install(CODE "
  set(YAFA_PIXBUF_QUERY \"${YAFA_PIXBUF_QUERY_LOADERS}\")
  set(YAFA_PIXBUF_SYSTEM_MODULEDIR \"${YAFA_PIXBUF_SYSTEM_MODULEDIR}\")
  set(YAFA_PIXBUF_MODULEDIR \"${YAFA_PIXBUF_MODULEDIR}\")
  set(YAFA_PIXBUF_CACHE \"${YAFA_PIXBUF_CACHE}\")
  set(YAFA_QUERY_PRELOAD \"${YAFA_QUERY_PRELOAD}\")
  include(\"${PROJECT_SOURCE_DIR}/desktop/update_caches.cmake\")
" COMPONENT desktop)
