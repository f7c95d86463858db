# Install rules: headers, both shared libraries (real file, soname link and
# namelink), the CMake package korva (targets korva::korva and korva::cpp)
# and the pkg-config files korva.pc and korva-cpp.pc.
include(CMakePackageConfigHelpers)

set(KORVA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/korva)
set(KORVA_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

include(${CMAKE_CURRENT_LIST_DIR}/KorvaInstallBuild.cmake)
korva_install_builds(korva_runtime korva korva_cpp)
korva_install_builds(korva_development korva korva_cpp)

install(TARGETS korva korva_cpp
  EXPORT korvaTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT korva_runtime
    NAMELINK_COMPONENT korva_development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT korva_development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT korva_runtime)

install(FILES ${PROJECT_SOURCE_DIR}/include/korva.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT korva_development)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/korva/ ${KORVA_GENERATED_INCLUDE_DIR}/korva/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/korva
  COMPONENT korva_development
  FILES_MATCHING PATTERN "*.h" PATTERN "*.hpp")

install(EXPORT korvaTargets
  NAMESPACE korva::
  DESTINATION ${KORVA_CMAKE_DIR}
  COMPONENT korva_development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/korvaConfig.cmake.in
  ${PROJECT_BINARY_DIR}/korvaConfig.cmake
  INSTALL_DESTINATION ${KORVA_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/korvaConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/korvaConfig.cmake ${PROJECT_BINARY_DIR}/korvaConfigVersion.cmake
  DESTINATION ${KORVA_CMAKE_DIR}
  COMPONENT korva_development)

# The pkg-config files name the prefix that is in force when they are
# installed, so that `cmake --install --prefix DIR` gives files for DIR.
# Everything else is filled in now; the prefix at install time.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(KORVA_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(KORVA_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
set(KORVA_PC_PREFIX "@KORVA_PC_PREFIX@")
foreach(pc korva korva-cpp)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in
    ${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc.in @ONLY)
  install(CODE "
    set(KORVA_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc.in\"
                   \"${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc\" @ONLY)"
    COMPONENT korva_development)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc
    DESTINATION ${KORVA_PKGCONFIG_DIR}
    COMPONENT korva_development)
endforeach()
