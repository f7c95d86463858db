# Configures the source tree with an interpreter that lacks the Python
# test dependencies (a virtual environment without the system's packages)
# and checks that configuring says so in exactly one line.
#
#   cmake -DSOURCE=<source dir> -DWORK=<scratch dir> -DPYTHON=<python3> -P check_python_notice.cmake
file(REMOVE_RECURSE "${WORK}")
execute_process(COMMAND "${PYTHON}" -m venv --without-pip "${WORK}/venv" RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "could not make a virtual environment with ${PYTHON}")
endif()
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${WORK}/build" -G Ninja
          -DKORVA_TESTS=ON -DKORVA_BENCH=OFF -DKORVA_EXAMPLES=OFF
          "-DPython3_EXECUTABLE=${WORK}/venv/bin/python"
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
file(REMOVE_RECURSE "${WORK}")
if(rc)
  message(FATAL_ERROR "configuring failed:\n${out}${err}")
endif()
string(REGEX MATCHALL "[^\n]*Python tests left out[^\n]*" lines "${out}${err}")
list(LENGTH lines count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one line on the left-out Python tests, got ${count}:\n${out}${err}")
endif()
if(NOT lines MATCHES "^Python tests left out: missing python3-numpy python3-scipy python3-pytest python3-matplotlib ")
  message(FATAL_ERROR "unexpected notice: ${lines}")
endif()
message(STATUS "${lines}")
