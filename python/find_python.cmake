# Sets KORVA_BUILD_PYTHON from KORVA_PYTHON: the Python module is built when Python's headers,
# pybind11 and numpy are found (AUTO), always (ON: a missing header or pybind11 is an error;
# numpy is needed only when the module runs), or never (OFF).
#
# Debian's own interpreter is taken unless Python3_EXECUTABLE names another: its packages
# (numpy, xarray, dask) are the ones the module is used with, while an interpreter first on
# PATH (pyenv, conda) often has none of them.
set(KORVA_BUILD_PYTHON OFF)
if(NOT KORVA_PYTHON STREQUAL "OFF")
  if(EXISTS /usr/bin/python3)
    set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "The Python interpreter of the module")
  endif()
  set(korva_python_required)
  if(KORVA_PYTHON STREQUAL "ON")
    set(korva_python_required REQUIRED)
  endif()
  find_package(Python3 COMPONENTS Interpreter Development.Module ${korva_python_required})
  if(Python3_FOUND)
    find_package(pybind11 CONFIG ${korva_python_required})
  endif()
  if(Python3_FOUND AND pybind11_FOUND)
    if(KORVA_PYTHON STREQUAL "ON")
      set(KORVA_BUILD_PYTHON ON)
    else()
      execute_process(COMMAND ${Python3_EXECUTABLE} -c "import numpy"
                      RESULT_VARIABLE korva_numpy_status OUTPUT_QUIET ERROR_QUIET)
      if(korva_numpy_status EQUAL 0)
        set(KORVA_BUILD_PYTHON ON)
      else()
        message(STATUS "korva: ${Python3_EXECUTABLE} has no numpy, the Python module is not built")
      endif()
    endif()
  elseif(NOT KORVA_PYTHON STREQUAL "ON")
    message(STATUS "korva: no Python headers or no pybind11, the Python module is not built")
  endif()
endif()
