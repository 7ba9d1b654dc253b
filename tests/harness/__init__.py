"""What the Python tests share, one module a job:

  command         run a command and fail with its output (Fail, run)
  checks          a list of named checks that prints each and gives the exit status
  pe              the one reader of the PE format (headers, sections, resources, imports,
                  certificate table)
  build_scripts   the build's own key scripts (cmake/*.py), loaded by path
  stub_key_table  the stub's key table and the stand-in stub made from a key directory
  installer       the installer maker: sfxtool build and sign with the test keys, cached
  token           a SoftHSM2 token of the test's own, and throwaway code-signing certificates
  config          the configuration the Windows build writes for the runs under wine
  wine            starting programs under wine (display, prefix, timeouts) and reading
                  what the helper programs print
  installer_run   one installer run under wine: exit code, message boxes, the main
                  program's starts, what it left in TEMP
  window_watch    the progress window's probes and its screenshot
  launcher_text   the launcher's message texts and exit codes the tables expect
  scenario        the command line of a scenario table (--list, --config, --scenario)

The tests run as modules of the source tree (python3 -m tests.wine.e2e ...) with the
source root on PYTHONPATH, as their ctest registration sets it (cmake/PythonTests.cmake).
"""
