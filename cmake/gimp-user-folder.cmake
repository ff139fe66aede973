# The folder GIMP 2.10 keeps the user's settings and plug-ins in, worked out
# from the environment as GIMP does: $GIMP2_DIRECTORY (under the home folder
# when relative), else $XDG_CONFIG_HOME/GIMP/2.10, else ~/.config/GIMP/2.10.
function(zorv_gimp_user_folder out)
  if(NOT "$ENV{GIMP2_DIRECTORY}" STREQUAL "")
    set(folder "$ENV{GIMP2_DIRECTORY}")
    if(NOT IS_ABSOLUTE "${folder}")
      set(folder "$ENV{HOME}/${folder}")
    endif()
  elseif(NOT "$ENV{XDG_CONFIG_HOME}" STREQUAL "")
    set(folder "$ENV{XDG_CONFIG_HOME}/GIMP/2.10")
  else()
    set(folder "$ENV{HOME}/.config/GIMP/2.10")
  endif()
  set(${out} "${folder}" PARENT_SCOPE)
endfunction()
