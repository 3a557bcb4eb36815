# desktop.install: the desktop component of build folder BUILD installed
# afresh into PREFIX, as a user's `cmake --install` does it (with the cache
# updates of desktop/update_caches.cmake).
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${PREFIX}" --component desktop
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc})")
endif()
