# Installation of the two client libraries: the public headers under include/, both libraries
# with their SONAME, the CMake package qomet (imported targets qomet::qomettraderapi and
# qomet::qometmduserapi), a pkg-config file per library, and the test front program when the
# tests are built. The package records the keys the libraries were built with: the SHA-256 of
# each key file, in QometBuildKeys.h and in the package's configuration.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QOMET_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qomet)

# The keys: their fingerprints, and a notice when they are the project's own test keys, whose
# private halves anyone can read in this repository.
set(_qomet_default_keys
  ${PROJECT_SOURCE_DIR}/source/handshake/keys/handshake_public.pem
  ${PROJECT_SOURCE_DIR}/source/handshake/keys/collect_public.pem
  ${PROJECT_SOURCE_DIR}/source/handshake/keys/collect_aes.key)
set(QOMET_USES_TEST_KEYS 0)
foreach(role HANDSHAKE COLLECT COLLECT_AES)
  list(POP_FRONT _qomet_default_keys _default)
  file(SHA256 ${QOMET_${role}_KEY} QOMET_${role}_KEY_SHA256)
  file(SHA256 ${_default} _default_sha256)
  if(QOMET_${role}_KEY_SHA256 STREQUAL _default_sha256)
    set(QOMET_USES_TEST_KEYS 1)
  endif()
endforeach()
if(QOMET_USES_TEST_KEYS)
  message(NOTICE "qomet: building with the project's test keys (QOMET_HANDSHAKE_KEY, "
    "QOMET_COLLECT_KEY, QOMET_COLLECT_AES_KEY). Their private halves are in this repository, so "
    "these libraries can only talk to test fronts; a deployment names its broker's public keys "
    "(see the README, \"Keys\").")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/QometBuildKeys.h.in
  ${PROJECT_BINARY_DIR}/install/include/QometBuildKeys.h @ONLY)

# Headers: the hand-written ones in include/, the generated interfaces and record twins, and the
# key record.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ ${PROJECT_BINARY_DIR}/source/generated/include/
        ${PROJECT_BINARY_DIR}/install/include/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")

install(TARGETS qomettraderapi qometmduserapi EXPORT qometTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT qometTargets NAMESPACE qomet:: DESTINATION ${QOMET_CMAKE_INSTALL_DIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/qometConfig.cmake.in
  ${PROJECT_BINARY_DIR}/install/qometConfig.cmake
  INSTALL_DESTINATION ${QOMET_CMAKE_INSTALL_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/install/qometConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/install/qometConfig.cmake
              ${PROJECT_BINARY_DIR}/install/qometConfigVersion.cmake
  DESTINATION ${QOMET_CMAKE_INSTALL_DIR})

# pkg-config: one file per library, relocatable (paths relative to the file itself).
file(RELATIVE_PATH QOMET_PC_PREFIX /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
string(REGEX REPLACE "/$" "" QOMET_PC_PREFIX "${QOMET_PC_PREFIX}")
foreach(QOMET_PC_LIBRARY qomettraderapi qometmduserapi)
  if(QOMET_PC_LIBRARY STREQUAL "qomettraderapi")
    set(QOMET_PC_DESCRIPTION "Trading client library of a futures broker's fronts")
  else()
    set(QOMET_PC_DESCRIPTION "Market-data client library of a futures broker's fronts")
  endif()
  configure_file(${CMAKE_CURRENT_LIST_DIR}/qomet.pc.in
    ${PROJECT_BINARY_DIR}/install/${QOMET_PC_LIBRARY}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/install/${QOMET_PC_LIBRARY}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# The test front, a tool that applications can test against on loopback.
if(TARGET qomet_testfront_server)
  install(TARGETS qomet_testfront_server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
