# The libraries of src/ and sim/ and the layers they sit in (docs/layers.md).
#
# A library exposes only its own headers: each one gets a folder in the build
# tree, inc/<library>/<folder>/<File>.h, holding one forwarding header per
# header in its source list, and that folder is its only public include
# directory. `#include "link/ComPort.h"` therefore compiles exactly where the
# library that owns link/ComPort.h is linked; an include that points up or
# sideways is a "No such file" error. Qt modules come the same way: a core
# library links Qt Core and only what else it names itself.
#
# vl_check_layers(), called once at the end of the top CMakeLists, refuses a
# link that points up or sideways before anything is built.

# Folder -> layer; a library may link libraries of lower layers, and of its
# own folder (a window library the core library beside it, a core library
# another core library), never one of the same layer elsewhere.
set(VL_LAYER_core 0)
# Accessibility pieces shared by the window code of every layer; it links
# no library of the project.
set(VL_LAYER_access 0)
set(VL_LAYER_link 1)
set(VL_LAYER_widgets 2)
set(VL_LAYER_firmware 3)
set(VL_LAYER_params 3)
set(VL_LAYER_debug 3)
set(VL_LAYER_view3d 3)
set(VL_LAYER_nav 3)
set(VL_LAYER_gps 3)
set(VL_LAYER_update 3)
set(VL_LAYER_sim 3)
set(VL_LAYER_app 4)
# A folder of src/ the table does not name is a subsystem of its own: it may
# link the layers below, no other subsystem, and the app links its windows.
set(VL_LAYER_SUBSYSTEM 3)

# Qt modules a core library may link (Gui and Widgets are for window code).
set(VL_CORE_QT_MODULES Qt6::Core Qt6::Network Qt6::SerialPort)

# The folder of a path under src/ (or the project root, for sim/).
function(vl_folder_of path out)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/src ${path})
  if(rel MATCHES "^\\.\\./")
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${path})
  endif()
  set(${out} ${rel} PARENT_SCOPE)
endfunction()

function(vl_library name kind)
  add_library(${name} STATIC ${ARGN})
  vl_folder_of(${CMAKE_CURRENT_SOURCE_DIR} folder)
  string(REGEX REPLACE "/.*" "" folder "${folder}")
  if(DEFINED VL_LAYER_${folder})
    set(layer ${VL_LAYER_${folder}})
  elseif(EXISTS ${PROJECT_SOURCE_DIR}/src/${folder})
    set(layer ${VL_LAYER_SUBSYSTEM})
  else()
    message(FATAL_ERROR "${name}: the folder '${folder}' has no layer; give it one in cmake/VlLibraries.cmake")
  endif()

  # One forwarding header per own header; forwarders of headers that left the
  # list are removed, and unchanged ones are not rewritten (no rebuilds).
  set(inc ${PROJECT_BINARY_DIR}/inc/${name})
  set(wanted "")
  set(headers "")
  foreach(src IN LISTS ARGN)
    if(NOT src MATCHES "\\.h$")
      continue()
    endif()
    get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    vl_folder_of(${abs} rel)
    set(fwd ${inc}/${rel})
    get_filename_component(fwd_dir ${fwd} DIRECTORY)
    file(RELATIVE_PATH target ${fwd_dir} ${abs})
    file(CONFIGURE OUTPUT ${fwd} CONTENT "#include \"${target}\"\n" @ONLY)
    list(APPEND wanted ${fwd})
    list(APPEND headers ${rel})
  endforeach()
  file(GLOB_RECURSE present ${inc}/*)
  foreach(f IN LISTS present)
    if(NOT f IN_LIST wanted)
      file(REMOVE ${f})
    endif()
  endforeach()
  file(MAKE_DIRECTORY ${inc})
  target_include_directories(${name} PUBLIC ${inc})

  set_property(GLOBAL APPEND PROPERTY VL_LIBRARIES ${name})
  set_target_properties(${name} PROPERTIES VL_KIND ${kind} VL_FOLDER ${folder} VL_LAYER ${layer} VL_HEADERS "${headers}"
    VL_SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

# A library without widgets: Qt Core only, plus what it links itself
# (Network, or SerialPort in the port code). A widget header does not compile.
function(vl_core_library name)
  vl_library(${name} core ${ARGN})
  target_link_libraries(${name} PUBLIC Qt6::Core)
endfunction()

# Window code.
function(vl_ui_library name)
  vl_library(${name} ui ${ARGN})
  target_link_libraries(${name} PUBLIC Qt6::Widgets)
endfunction()

# Refuses a link between two libraries that points up or sideways, a core
# library linking window code, and a core library linking a window Qt module.
# Writes the graph to layers/libraries.txt for .ci/check-layers.py.
function(vl_check_layers)
  get_property(libs GLOBAL PROPERTY VL_LIBRARIES)
  set(errors "")
  set(manifest "")
  foreach(lib IN LISTS libs)
    get_target_property(kind ${lib} VL_KIND)
    get_target_property(folder ${lib} VL_FOLDER)
    get_target_property(layer ${lib} VL_LAYER)
    get_target_property(headers ${lib} VL_HEADERS)
    get_target_property(sources ${lib} SOURCES)
    get_target_property(dir ${lib} VL_SOURCE_DIR)
    get_target_property(links ${lib} LINK_LIBRARIES)
    get_target_property(iface ${lib} INTERFACE_LINK_LIBRARIES)
    if(NOT links)
      set(links "")
    endif()
    if(NOT iface)
      set(iface "")
    endif()
    foreach(dep IN LISTS links)
      if(dep IN_LIST libs)
        get_target_property(dkind ${dep} VL_KIND)
        get_target_property(dfolder ${dep} VL_FOLDER)
        get_target_property(dlayer ${dep} VL_LAYER)
        if(kind STREQUAL "core" AND dkind STREQUAL "ui")
          string(APPEND errors "  ${lib} (core) links ${dep}, which is window code\n")
        elseif(dfolder STREQUAL folder)
          # Same folder: window code on its core, or core on core.
        elseif(NOT dlayer LESS layer)
          string(APPEND errors "  ${lib} (${folder}) links ${dep} (${dfolder}): points up or sideways\n")
        endif()
      elseif(kind STREQUAL "core" AND dep MATCHES "^Qt6::" AND NOT dep IN_LIST VL_CORE_QT_MODULES)
        string(APPEND errors "  ${lib} (core) links ${dep}\n")
      endif()
    endforeach()
    set(abs_sources "")
    foreach(s IN LISTS sources)
      get_filename_component(a ${s} ABSOLUTE BASE_DIR ${dir})
      list(APPEND abs_sources ${a})
    endforeach()
    list(JOIN headers "," h)
    list(JOIN abs_sources "," s)
    list(JOIN links "," l)
    list(JOIN iface "," i)
    string(APPEND manifest "${lib}|${kind}|${folder}|${PROJECT_BINARY_DIR}/inc/${lib}|${h}|${s}|${l}|${i}\n")
  endforeach()
  if(errors)
    message(FATAL_ERROR "Links that break the layers (docs/layers.md):\n${errors}")
  endif()
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/layers/libraries.txt CONTENT "${manifest}" @ONLY)
endfunction()

# The window code of every subsystem, for the app that builds the windows:
# a folder added under src/ is linked without a line elsewhere.
function(vl_subsystem_windows out)
  get_property(libs GLOBAL PROPERTY VL_LIBRARIES)
  set(windows "")
  foreach(lib IN LISTS libs)
    get_target_property(kind ${lib} VL_KIND)
    get_target_property(layer ${lib} VL_LAYER)
    get_target_property(folder ${lib} VL_FOLDER)
    if(kind STREQUAL "ui" AND layer EQUAL VL_LAYER_SUBSYSTEM AND EXISTS ${PROJECT_SOURCE_DIR}/src/${folder})
      list(APPEND windows ${lib})
    endif()
  endforeach()
  set(${out} ${windows} PARENT_SCOPE)
endfunction()
