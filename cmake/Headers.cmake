# Each library target exports only its own headers: they are linked into a folder of the build tree that
# holds nothing else, and that folder is the target's include path. An include of a header from a target
# one does not link therefore fails to build, so the dependency graph in CMake is the one in the code.
function(quillfen_export_headers target scope)
  set(staged ${CMAKE_BINARY_DIR}/exported/${target})
  foreach(header IN LISTS ARGN)
    get_filename_component(folder ${header} DIRECTORY)
    file(MAKE_DIRECTORY ${staged}/${folder})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${header} ${staged}/${header} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${staged})
endfunction()

# The headers of one source folder (relative to src/), for a folder that is one target.
function(quillfen_folder_headers out folder)
  file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/src/${folder}/*.h)
  set(${out} ${headers} PARENT_SCOPE)
endfunction()
