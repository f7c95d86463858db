# korva_install_builds(COMPONENT TARGETS...): the install of COMPONENT first
# brings TARGETS up to date, so that `cmake --install` works after a build
# of other targets only (the README's main job builds just the example);
# targets already up to date cost nothing.
function(korva_install_builds component)
  install(CODE "
    execute_process(
      COMMAND \"${CMAKE_COMMAND}\" --build \"${CMAKE_BINARY_DIR}\" --config \"\${CMAKE_INSTALL_CONFIG_NAME}\"
              --target ${ARGN}
      RESULT_VARIABLE korva_build_result OUTPUT_VARIABLE korva_build_log ERROR_VARIABLE korva_build_log)
    if(NOT korva_build_result EQUAL 0)
      message(FATAL_ERROR \"Building ${ARGN} for the install failed:\\n\${korva_build_log}\")
    endif()"
    COMPONENT ${component})
endfunction()
