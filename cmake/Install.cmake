# What `cmake --install` puts where, in two components that become the two
# packages: `plugin`, tavik.so alone for the board (its host framework
# provides the rest), and `bench`, the programs with the stand-in host
# library, the examples and the man pages, for a laptop.
set(TAVIK_PLUGIN_PACKAGE tavik-plugin)
set(TAVIK_BENCH_PACKAGE tavik-bench)

install(TARGETS tavik LIBRARY DESTINATION "${TAVIK_PLUGIN_INSTALL_DIR}" COMPONENT plugin)

install(TARGETS hubhost tavik-sim RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT bench)
install(TARGETS hubframework LIBRARY DESTINATION "${TAVIK_PRIVATE_LIB_DIR}" COMPONENT bench)
if(IS_ABSOLUTE "${TAVIK_PRIVATE_LIB_DIR_FROM_BIN}")
  set_target_properties(hubhost PROPERTIES INSTALL_RPATH "${TAVIK_PRIVATE_LIB_DIR_FROM_BIN}")
else()
  set_target_properties(hubhost PROPERTIES INSTALL_RPATH "$ORIGIN/${TAVIK_PRIVATE_LIB_DIR_FROM_BIN}")
endif()
# The examples by name, not the folder: runs from examples/ leave files
# there (a plug-in log, a history), which no package should ship.
install(FILES examples/registers-alarms.json examples/settings-mode1.json examples/settings-mode5.json
              examples/site.json examples/site-line.json
        DESTINATION "${TAVIK_EXAMPLES_INSTALL_DIR}" COMPONENT bench)
install(FILES examples/ini/tavik.ini DESTINATION "${TAVIK_EXAMPLES_INSTALL_DIR}/ini" COMPONENT bench)
install(FILES apps/hubhost/metrics/rules/tavik-alerts.yml
        DESTINATION "${TAVIK_PROMETHEUS_INSTALL_DIR}" COMPONENT bench)

# The service: a unit template per site file, /etc/tavik/INSTANCE.json.
install(FILES packaging/hubhost@.service DESTINATION /lib/systemd/system COMPONENT bench)

include(cmake/ManPages.cmake)

# Debian's files beside each package's contents: the copyright and the
# changelog (compressed without a time stamp, so that every build of one
# version ships the same bytes).
set(changelog "${CMAKE_SOURCE_DIR}/packaging/changelog")
file(STRINGS "${changelog}" changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^tavik \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog: the latest entry is not version ${PROJECT_VERSION}")
endif()
add_custom_command(OUTPUT packaging/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory packaging
  COMMAND sh -c "gzip -9nc \"$1\" >packaging/changelog.gz" sh "${changelog}"
  DEPENDS "${changelog}"
  COMMENT "Compressing the changelog"
  VERBATIM)
add_custom_target(changelog ALL DEPENDS packaging/changelog.gz)

foreach(component plugin bench)
  string(TOUPPER ${component} upper)
  set(package ${TAVIK_${upper}_PACKAGE})
  install(FILES packaging/copyright "${CMAKE_BINARY_DIR}/packaging/changelog.gz"
          DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}" COMPONENT ${component})
endforeach()

# Everything the install takes, for builds that make only that.
add_custom_target(install_payload)
add_dependencies(install_payload tavik hubhost tavik-sim hubframework changelog)
if(TAVIK_MAN_PAGES)
  add_dependencies(install_payload man_pages)
endif()
