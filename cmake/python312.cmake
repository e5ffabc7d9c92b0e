# vx_find_python312(<var>): the newest CPython 3.12 in pyenv's versions
# directory ($PYENV_ROOT, else ~/.pyenv), or "" when there is none. Tests that
# run the Function declaration extractor pass it on as
# VEXAMOOR_WORKSPACE_MODEL_PYTHON (and fail, never skip, without one).
function(vx_find_python312 out)
  set(pyenv_root "$ENV{PYENV_ROOT}")
  if(NOT pyenv_root)
    set(pyenv_root "$ENV{HOME}/.pyenv")
  endif()
  file(GLOB found LIST_DIRECTORIES false "${pyenv_root}/versions/3.12.*/bin/python3.12")
  set(python312 "")
  if(found)
    list(SORT found COMPARE NATURAL)
    list(GET found -1 python312)
  endif()
  set(${out} "${python312}" PARENT_SCOPE)
endfunction()
