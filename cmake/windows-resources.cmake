# Icon, manifest and version resources of a Windows executable. The version comes
# from the one QPB_VERSION given (the update tests build a second program with a
# higher one); the name and display name from bridge/identity.h.
set(QPB_RESOURCE_DIR ${CMAKE_SOURCE_DIR}/bridge/resources)
file(STRINGS ${CMAKE_SOURCE_DIR}/bridge/identity.h QPB_IDENTITY_LINES REGEX "k(Display)?Name = \"")
foreach(line ${QPB_IDENTITY_LINES})
  if(line MATCHES "kName = \"([^\"]+)\"")
    set(QPB_NAME ${CMAKE_MATCH_1})
  elseif(line MATCHES "kDisplayName = \"([^\"]+)\"")
    set(QPB_DISPLAY_NAME ${CMAKE_MATCH_1})
  endif()
endforeach()
if(NOT QPB_NAME OR NOT QPB_DISPLAY_NAME)
  message(FATAL_ERROR "kName and kDisplayName not found in bridge/identity.h")
endif()

function(qpb_windows_resources target version)
  if(NOT version MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    message(FATAL_ERROR "version ${version} is not MAJOR.MINOR.PATCH")
  endif()
  set(QPB_VERSION ${version})
  set(QPB_VERSION_QUAD "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")
  set(QPB_VERSION_QUAD_DOTS "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}.0")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/resources-${target})
  set(QPB_MANIFEST ${out}/quintava-pos-bridge.manifest)
  configure_file(${QPB_RESOURCE_DIR}/quintava-pos-bridge.manifest.in ${QPB_MANIFEST} @ONLY)
  configure_file(${QPB_RESOURCE_DIR}/quintava-pos-bridge.rc.in ${out}/quintava-pos-bridge.rc @ONLY)
  target_sources(${target} PRIVATE ${out}/quintava-pos-bridge.rc)
  # windres reads the icon and the manifest itself: rebuild when they change.
  set_source_files_properties(${out}/quintava-pos-bridge.rc PROPERTIES
    OBJECT_DEPENDS "${QPB_RESOURCE_DIR}/quintava-pos-bridge.ico;${QPB_MANIFEST}")
endfunction()
