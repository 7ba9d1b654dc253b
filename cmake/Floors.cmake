# The floors of the tree: one static library per folder (sfx_<folder>), each linking
# only the floors below it, and the build side (sfx_pack) that the program never links.
#
#   sfx_build_side_library(DEPENDS <floor>...)
#       In the top CMakeLists.txt, before the folders: the build side, sfx_pack.
#   sfx_floor(<name> [DEPENDS <floor>...])
#       In <name>/CMakeLists.txt: the library sfx_<name>, linking sfx_<floor> for each
#       floor named. Its headers are every <name>/*.h except those the folder gives to
#       the build side.
#   sfx_build_side(<file>...)
#       In a folder's CMakeLists.txt, after its sources: files of this folder that
#       belong to sfx_pack, the build side (encoders, writers, builder, signing). Its
#       .cpp files are compiled there (and taken out of the folder's library if given
#       to it) and its headers are seen only by sfx_pack and what links it.
#
# The source root is on no include path. Each library puts one folder of its own on
# its users' path, holding links to its headers only ("storage/file.h" is
# <build>/floors/storage/storage/file.h): a file whose target does not link a floor,
# directly or through the floors it links, cannot include that floor's headers, and
# the program's floors cannot include the build side's. scripts/check_layers.py reads
# these same calls and checks every file's #include lines against them.
#
#   sfx_stage_headers(<stage> <file>...)
#       For a program that shares a header of another program's folder: links just
#       those files (paths from the source root) under <stage>, for its include path.

set(SFX_FLOORS_STAGE ${CMAKE_BINARY_DIR}/floors)

function(sfx_stage_headers stage)
  foreach(f ${ARGN})
    get_filename_component(_dir ${stage}/${f} DIRECTORY)
    file(MAKE_DIRECTORY ${_dir})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${f} ${stage}/${f} SYMBOLIC)
  endforeach()
endfunction()

# A stage is made again at every configure, so that a moved or deleted header is gone
# from it too.
function(_sfx_new_stage name out)
  set(_stage ${SFX_FLOORS_STAGE}/${name})
  file(REMOVE_RECURSE ${_stage})
  file(MAKE_DIRECTORY ${_stage})
  set(${out} ${_stage} PARENT_SCOPE)
endfunction()

# The build side is floor "pack" to scripts/check_layers.py.
function(sfx_build_side_library)
  cmake_parse_arguments(PARSE_ARGV 0 _f "" "" "DEPENDS")
  _sfx_new_stage(pack _stage)
  add_library(sfx_pack STATIC)
  target_include_directories(sfx_pack PUBLIC ${_stage})
  foreach(dep ${_f_DEPENDS})
    target_link_libraries(sfx_pack PUBLIC sfx_${dep})
  endforeach()
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(sfx_pack PRIVATE -Wall -Wextra)
  endif()
endfunction()

function(sfx_floor name)
  cmake_parse_arguments(PARSE_ARGV 1 _f "" "" "DEPENDS")
  file(RELATIVE_PATH _folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT _folder STREQUAL name)
    message(FATAL_ERROR "sfx_floor(${name}) belongs in ${name}/CMakeLists.txt, not ${_folder}/")
  endif()
  _sfx_new_stage(${name} _stage)
  add_library(sfx_${name} STATIC)
  target_include_directories(sfx_${name} PUBLIC ${_stage})
  foreach(dep ${_f_DEPENDS})
    target_link_libraries(sfx_${name} PUBLIC sfx_${dep})
  endforeach()
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(sfx_${name} PRIVATE -Wall -Wextra)
  endif()
  # The program's code for Windows: no exceptions, no unwind tables (cmake/StubCode.cmake).
  if(SFX_NO_UNWIND_OPTIONS)
    target_compile_options(sfx_${name} PRIVATE ${SFX_NO_UNWIND_OPTIONS})
  endif()
  # The folder's own headers; sfx_build_side removes the build side's again.
  file(GLOB _headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  sfx_stage_headers(${_stage} ${_headers})
  set_property(GLOBAL APPEND PROPERTY SFX_FLOORS sfx_${name})
endfunction()

function(sfx_build_side)
  file(RELATIVE_PATH _folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(f ${ARGN})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${f})
      message(FATAL_ERROR "sfx_build_side: ${_folder}/${f} does not exist")
    endif()
    if(f MATCHES "\\.h$")
      file(REMOVE ${SFX_FLOORS_STAGE}/${_folder}/${_folder}/${f})
      sfx_stage_headers(${SFX_FLOORS_STAGE}/pack ${_folder}/${f})
    else()
      set(_path ${CMAKE_CURRENT_SOURCE_DIR}/${f})
      if(TARGET sfx_${_folder})
        get_target_property(_sources sfx_${_folder} SOURCES)
        if(_sources)
          list(REMOVE_ITEM _sources ${_path})
          set_property(TARGET sfx_${_folder} PROPERTY SOURCES ${_sources})
        endif()
      endif()
      target_sources(sfx_pack PRIVATE ${_path})
    endif()
  endforeach()
endfunction()
