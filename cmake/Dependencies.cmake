# zlib, LibTomMath, LibTomCrypt and the LZMA SDK, all from Debian's packages, gathered behind one
# interface target (sfx_deps) that the core links.
add_library(sfx_deps INTERFACE)

# --- zlib ---
# For Windows, zlib built by scripts/setup.sh from Debian's source package without the
# gzip wrapper (see storage/README.md); natively Debian's library.
if(WIN32)
  if(NOT SFX_ZLIB_WIN_DIR AND DEFINED ENV{ZLIB_WIN_DIR})
    set(SFX_ZLIB_WIN_DIR $ENV{ZLIB_WIN_DIR})
  endif()
  if(NOT SFX_ZLIB_WIN_DIR)
    file(GLOB _found /var/cache/sfxstub/zlib-*-i686)
    list(SORT _found)
    list(POP_BACK _found SFX_ZLIB_WIN_DIR)
  endif()
  set(SFX_ZLIB_WIN_DIR ${SFX_ZLIB_WIN_DIR} CACHE PATH "zlib (inflate without gzip) built for i686 Windows")
  if(NOT EXISTS ${SFX_ZLIB_WIN_DIR}/lib/libz.a)
    message(FATAL_ERROR "zlib for Windows not found in '${SFX_ZLIB_WIN_DIR}': run scripts/setup.sh")
  endif()
  add_library(sfx_zlib STATIC IMPORTED)
  set_target_properties(sfx_zlib PROPERTIES IMPORTED_LOCATION ${SFX_ZLIB_WIN_DIR}/lib/libz.a
    INTERFACE_INCLUDE_DIRECTORIES ${SFX_ZLIB_WIN_DIR}/include)
  target_link_libraries(sfx_deps INTERFACE sfx_zlib)
else()
  find_package(ZLIB REQUIRED)
  target_link_libraries(sfx_deps INTERFACE ZLIB::ZLIB)
endif()

# --- LibTomMath and LibTomCrypt ---
# The big-number arithmetic of DSA and MD5, the only cryptography the program itself
# carries. Natively Debian's libraries; for Windows the subset scripts/setup.sh builds
# from Debian's source packages into a cache outside the clone.
if(WIN32)
  foreach(_tom tommath tomcrypt)
    string(TOUPPER ${_tom} _TOM)
    set(_env LIB${_TOM}_WIN_DIR)
    if(NOT SFX_LIB${_TOM}_WIN_DIR AND DEFINED ENV{${_env}})
      set(SFX_LIB${_TOM}_WIN_DIR $ENV{${_env}})
    endif()
    if(NOT SFX_LIB${_TOM}_WIN_DIR)
      file(GLOB _found /var/cache/sfxstub/lib${_tom}-*-i686)
      list(SORT _found)
      list(POP_BACK _found SFX_LIB${_TOM}_WIN_DIR)
    endif()
    set(SFX_LIB${_TOM}_WIN_DIR ${SFX_LIB${_TOM}_WIN_DIR} CACHE PATH "lib${_tom} built for i686 Windows")
    if(NOT EXISTS ${SFX_LIB${_TOM}_WIN_DIR}/lib/lib${_tom}.a)
      message(FATAL_ERROR "lib${_tom} for Windows not found in '${SFX_LIB${_TOM}_WIN_DIR}': run scripts/setup.sh")
    endif()
    add_library(${_tom} STATIC IMPORTED)
    set_target_properties(${_tom} PROPERTIES
      IMPORTED_LOCATION ${SFX_LIB${_TOM}_WIN_DIR}/lib/lib${_tom}.a
      INTERFACE_INCLUDE_DIRECTORIES ${SFX_LIB${_TOM}_WIN_DIR}/include)
  endforeach()
else()
  foreach(_tom tommath tomcrypt)
    find_library(SFX_LIB${_tom} NAMES ${_tom} REQUIRED)
    find_path(SFX_LIB${_tom}_INCLUDE ${_tom}.h REQUIRED)
    add_library(${_tom} UNKNOWN IMPORTED)
    set_target_properties(${_tom} PROPERTIES
      IMPORTED_LOCATION ${SFX_LIB${_tom}}
      INTERFACE_INCLUDE_DIRECTORIES ${SFX_LIB${_tom}_INCLUDE})
  endforeach()
  # Key files, key generation: the build side only (libcrypto never reaches the program).
  find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
endif()
target_link_libraries(sfx_deps INTERFACE tomcrypt tommath)

# --- LZMA SDK ---
# Debian's lzma-dev ships the SDK's C sources in /usr/include/lzma next to xz's
# headers; copy the SDK's files into the build tree rather than putting that folder
# on the include path.
set(SFX_LZMA_SDK_DIR /usr/include/lzma CACHE PATH "LZMA SDK C sources (Debian lzma-dev)")
set(_lzma_files LzmaDec.c LzmaDec.h Types.h)
set(_lzma_out ${CMAKE_BINARY_DIR}/lzma_sdk)
file(MAKE_DIRECTORY ${_lzma_out})
# The encoder's files lived here in earlier trees; left behind, their headers would be
# found before the encoder's own (cmake/LzmaEncoder.cmake).
file(REMOVE ${_lzma_out}/LzmaEnc.c ${_lzma_out}/LzmaEnc.h ${_lzma_out}/LzFind.c ${_lzma_out}/LzFind.h
     ${_lzma_out}/LzHash.h)
foreach(f ${_lzma_files})
  if(NOT EXISTS ${SFX_LZMA_SDK_DIR}/${f})
    message(FATAL_ERROR "LZMA SDK file ${SFX_LZMA_SDK_DIR}/${f} missing: run scripts/setup.sh")
  endif()
  configure_file(${SFX_LZMA_SDK_DIR}/${f} ${_lzma_out}/${f} COPYONLY)
endforeach()
add_library(lzma_sdk STATIC ${_lzma_out}/LzmaDec.c)
# The multithreaded match finder's header is not shipped.
target_compile_definitions(lzma_sdk PUBLIC _7ZIP_ST)
target_include_directories(lzma_sdk PUBLIC ${_lzma_out})
set_target_properties(lzma_sdk PROPERTIES POSITION_INDEPENDENT_CODE ON)
if(WIN32)
  # C code that no exception passes through needs no unwind tables. -O2: the decoder is
  # the hot loop of every LZMA record (-O3 adds 0.9 KB to the program for no gain).
  target_compile_options(lzma_sdk PRIVATE -O2 -fno-asynchronous-unwind-tables -fno-unwind-tables -ffunction-sections
                         -fdata-sections)
endif()
target_link_libraries(sfx_deps INTERFACE lzma_sdk)
# The encoder: cmake/LzmaEncoder.cmake (sfx_pack, the build side, links it).
include(${CMAKE_CURRENT_LIST_DIR}/LzmaEncoder.cmake)

# The Windows build is built for size (the libraries above keep their own settings,
# the LZMA decoder among them); the few files whose speed matters say so themselves.
# _GLIBCXX_ASSERTIONS: bounds-checked containers that abort instead of overrunning;
# it also lets each program instantiate just the string members it uses instead of
# linking the library's instantiation of every member (about 35 KB).
if(WIN32)
  add_compile_options(-Os -ffunction-sections -fdata-sections -D_GLIBCXX_ASSERTIONS)
  add_link_options(-Wl,--gc-sections)
endif()
