# The Python tests run as modules of the source tree's packages (python3 -m tests.wine.e2e),
# with the source root on PYTHONPATH: they import what they share from tests.harness,
# and no test edits sys.path. Nothing is written into the source tree (no bytecode).
include_guard(GLOBAL)

# The environment of every Python test (a function, not a variable: the functions of an
# included file are global, its variables stay in the first including directory).
function(sfx_python_test_environment out)
  set(${out} "PYTHONPATH=${CMAKE_SOURCE_DIR};PYTHONDONTWRITEBYTECODE=1" PARENT_SCOPE)
endfunction()

# The module name of a test script: its path below the source root, dots for slashes.
function(sfx_python_module script out)
  file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${script})
  string(REGEX REPLACE "\\.py$" "" _rel "${_rel}")
  string(REPLACE "/" "." _rel "${_rel}")
  set(${out} ${_rel} PARENT_SCOPE)
endfunction()

# sfx_add_python_test(NAME PYTHON SCRIPT [ARGS...]): a ctest that runs SCRIPT's module
# with PYTHON and ARGS.
function(sfx_add_python_test name python script)
  sfx_python_module(${script} _module)
  add_test(NAME ${name} COMMAND ${python} -m ${_module} ${ARGN})
  sfx_python_test_environment(_environment)
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${_environment}")
endfunction()
