# zlib, Crypto++ and the LZMA SDK, all from Debian's packages, gathered behind one
# interface target (sfx_deps) that the core links.
add_library(sfx_deps INTERFACE)

# --- zlib ---
if(WIN32)
  set(ZLIB_USE_STATIC_LIBS ON)
endif()
find_package(ZLIB REQUIRED)
target_link_libraries(sfx_deps INTERFACE ZLIB::ZLIB)

# --- Crypto++ ---
if(WIN32)
  # Built from Debian's source package by scripts/setup.sh into a cache outside the clone.
  if(NOT SFX_CRYPTOPP_WIN_DIR)
    if(DEFINED ENV{CRYPTOPP_WIN_DIR})
      set(SFX_CRYPTOPP_WIN_DIR $ENV{CRYPTOPP_WIN_DIR})
    else()
      set(SFX_CRYPTOPP_WIN_DIR /var/cache/sfxstub/cryptopp-8.7.0-i686)
    endif()
  endif()
  set(SFX_CRYPTOPP_WIN_DIR ${SFX_CRYPTOPP_WIN_DIR} CACHE PATH "Crypto++ built for i686 Windows")
  if(NOT EXISTS ${SFX_CRYPTOPP_WIN_DIR}/lib/libcryptopp.a)
    message(FATAL_ERROR "Crypto++ for Windows not found in ${SFX_CRYPTOPP_WIN_DIR}: run scripts/setup.sh")
  endif()
  add_library(cryptopp STATIC IMPORTED)
  set_target_properties(cryptopp PROPERTIES
    IMPORTED_LOCATION ${SFX_CRYPTOPP_WIN_DIR}/lib/libcryptopp.a
    INTERFACE_INCLUDE_DIRECTORIES ${SFX_CRYPTOPP_WIN_DIR}/include)
else()
  find_library(CRYPTOPP_LIBRARY NAMES cryptopp crypto++ REQUIRED)
  find_path(CRYPTOPP_INCLUDE_DIR cryptopp/integer.h REQUIRED)
  add_library(cryptopp UNKNOWN IMPORTED)
  set_target_properties(cryptopp PROPERTIES
    IMPORTED_LOCATION ${CRYPTOPP_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${CRYPTOPP_INCLUDE_DIR})
endif()
target_link_libraries(sfx_deps INTERFACE cryptopp)

# --- LZMA SDK ---
# Debian's lzma-dev ships the SDK's C sources in /usr/include/lzma next to xz's
# headers; copy the SDK's files into the build tree rather than putting that folder
# on the include path.
set(SFX_LZMA_SDK_DIR /usr/include/lzma CACHE PATH "LZMA SDK C sources (Debian lzma-dev)")
set(_lzma_files LzFind.c LzFind.h LzHash.h LzmaDec.c LzmaDec.h LzmaEnc.c LzmaEnc.h Types.h)
set(_lzma_out ${CMAKE_BINARY_DIR}/lzma_sdk)
file(MAKE_DIRECTORY ${_lzma_out})
foreach(f ${_lzma_files})
  if(NOT EXISTS ${SFX_LZMA_SDK_DIR}/${f})
    message(FATAL_ERROR "LZMA SDK file ${SFX_LZMA_SDK_DIR}/${f} missing: run scripts/setup.sh")
  endif()
  configure_file(${SFX_LZMA_SDK_DIR}/${f} ${_lzma_out}/${f} COPYONLY)
endforeach()
add_library(lzma_sdk STATIC ${_lzma_out}/LzFind.c ${_lzma_out}/LzmaDec.c ${_lzma_out}/LzmaEnc.c)
# The multithreaded match finder's header is not shipped.
target_compile_definitions(lzma_sdk PUBLIC _7ZIP_ST)
target_include_directories(lzma_sdk PUBLIC ${_lzma_out})
set_target_properties(lzma_sdk PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(sfx_deps INTERFACE lzma_sdk)

if(WIN32)
  add_compile_options(-ffunction-sections -fdata-sections)
  add_link_options(-Wl,--gc-sections)
endif()
