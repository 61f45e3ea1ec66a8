# Installation of the two client libraries: the public headers under include/, both libraries
# with their SONAME, the CMake package qomet (imported targets qomet::qomettraderapi and
# qomet::qometmduserapi), a pkg-config file per library, and the test front program with the
# test keys when the tests are built. The package records the keys the libraries were built
# with: the SHA-256 of each key file, in QometBuildKeys.h and in the package's configuration.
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

# The test front, a tool that applications can test against on loopback, installed whenever it
# is built, with the private halves of the project's test keys in share/qomet/test-keys, where
# the installed front finds them. They are test keys, public in this repository. Private halves
# of other keys (QOMET_TEST_HANDSHAKE_PRIVATE_KEY, QOMET_TEST_COLLECT_PRIVATE_KEY for a build with
# a broker's keys) are never installed: such a front is started with the key options.
if(TARGET qomet_testfront_server)
  install(TARGETS qomet_testfront_server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set(_qomet_own_test_keys TRUE)
  foreach(pair
      "QOMET_TEST_HANDSHAKE_PRIVATE_KEY;${PROJECT_SOURCE_DIR}/tests/support/keys/handshake_private.pem"
      "QOMET_TEST_COLLECT_PRIVATE_KEY;${PROJECT_SOURCE_DIR}/tests/support/keys/collect_private.pem"
      "QOMET_COLLECT_AES_KEY;${PROJECT_SOURCE_DIR}/source/handshake/keys/collect_aes.key")
    list(GET pair 0 _setting)
    list(GET pair 1 _own)
    file(SHA256 ${${_setting}} _given_sha256)
    file(SHA256 ${_own} _own_sha256)
    if(NOT _given_sha256 STREQUAL _own_sha256)
      set(_qomet_own_test_keys FALSE)
    endif()
  endforeach()
  if(_qomet_own_test_keys)
    install(FILES ${QOMET_TEST_HANDSHAKE_PRIVATE_KEY} RENAME handshake_private.pem
      DESTINATION ${CMAKE_INSTALL_DATADIR}/qomet/test-keys)
    install(FILES ${QOMET_TEST_COLLECT_PRIVATE_KEY} RENAME collect_private.pem
      DESTINATION ${CMAKE_INSTALL_DATADIR}/qomet/test-keys)
    install(FILES ${QOMET_COLLECT_AES_KEY} RENAME collect_aes.key
      DESTINATION ${CMAKE_INSTALL_DATADIR}/qomet/test-keys)
  else()
    message(NOTICE "qomet: the test front is installed without keys (the build's are not the "
      "project's test keys); start it with --handshake-key, --collect-key and --collect-aes-key.")
  endif()
endif()
