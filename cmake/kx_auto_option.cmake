# A cache option that is AUTO, ON or OFF: AUTO builds a part where what it
# needs is found, ON requires it, OFF leaves it out. Sets `out_var` to the
# option's mode, normalised to AUTO, ON or OFF (CMake's other spellings of
# true and false are taken); any other value stops the configure, naming
# the option.
function(kx_auto_option name default doc out_var)
  set(${name} ${default} CACHE STRING "${doc}")
  set_property(CACHE ${name} PROPERTY STRINGS AUTO ON OFF)
  string(TOUPPER "${${name}}" mode)
  if(mode MATCHES "^(ON|YES|TRUE|Y|1)$")
    set(mode ON)
  elseif(mode MATCHES "^(OFF|NO|FALSE|N|0)$")
    set(mode OFF)
  elseif(NOT mode STREQUAL "AUTO")
    message(FATAL_ERROR "${name} is '${${name}}'; use AUTO, ON or OFF")
  endif()
  set(${out_var} ${mode} PARENT_SCOPE)
endfunction()
