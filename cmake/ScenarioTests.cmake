# Registers one ctest per scenario of a Python driver under wine: the driver lists its
# scenario names with --list and runs one with --config CONFIG --scenario NAME.
# LOCKS names what the scenarios share in the wine prefix, so ctest runs them one at a time.
# Further arguments are test properties given to every scenario (SKIP_RETURN_CODE 77).
include(${CMAKE_CURRENT_LIST_DIR}/PythonTests.cmake)
function(sfx_add_scenario_tests prefix script config locks)
  find_program(SFX_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
  sfx_python_module(${script} module)
  sfx_python_test_environment(environment)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${environment} ${SFX_PYTHON3} -m ${module} --list
                  OUTPUT_VARIABLE names RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${script} --list failed")
  endif()
  string(REPLACE "\n" ";" names "${names}")
  foreach(name ${names})
    if(name STREQUAL "")
      continue()
    endif()
    sfx_add_python_test(${prefix}.${name} ${SFX_PYTHON3} ${script} --config ${config} --scenario ${name})
    set_tests_properties(${prefix}.${name} PROPERTIES TIMEOUT 300 RESOURCE_LOCK "${locks}" ${ARGN})
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${script})
endfunction()
