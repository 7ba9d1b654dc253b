# The LZMA SDK's encoder, for the build side only (sfx_pack): the encoder, its match
# finders and, natively, the multi-threaded match finder with the SDK's thread layer.
# Debian's lzma-dev ships the SDK without the threaded parts, so scripts/setup.sh takes
# the encoder's files from Debian's 7zip source package into the cache; the program
# itself keeps lzma-dev's decoder (lzma_sdk).
set(_enc_dir "$ENV{LZMA_ENCODER_DIR}")
if(NOT _enc_dir)
  file(GLOB _found /var/cache/sfxstub/lzma-encoder-*)
  list(SORT _found)
  list(POP_BACK _found _enc_dir)
endif()
set(SFX_LZMA_ENCODER_DIR "${_enc_dir}" CACHE PATH "LZMA SDK encoder sources (Debian's 7zip source package)")
set(_enc_sources LzFind.c LzmaEnc.c CpuArch.c)
if(NOT WIN32)
  list(APPEND _enc_sources LzFindMt.c LzFindOpt.c Threads.c)
endif()
set(_enc_out ${CMAKE_BINARY_DIR}/lzma_encoder)
file(MAKE_DIRECTORY ${_enc_out})
foreach(f 7zTypes.h 7zWindows.h 7zVersion.h Compiler.h CpuArch.h LzFind.h LzFindMt.h LzHash.h LzmaEnc.h Precomp.h
          Threads.h ${_enc_sources})
  if(NOT EXISTS ${SFX_LZMA_ENCODER_DIR}/${f})
    message(FATAL_ERROR "LZMA encoder file '${SFX_LZMA_ENCODER_DIR}/${f}' missing: run scripts/setup.sh")
  endif()
  configure_file(${SFX_LZMA_ENCODER_DIR}/${f} ${_enc_out}/${f} COPYONLY)
endforeach()
list(TRANSFORM _enc_sources PREPEND ${_enc_out}/)
add_library(lzma_encoder STATIC ${_enc_sources})
target_include_directories(lzma_encoder PUBLIC ${_enc_out})
set_target_properties(lzma_encoder PROPERTIES POSITION_INDEPENDENT_CODE ON)
# The encoder's speed is the build's speed, whatever the tree's own settings.
target_compile_options(lzma_encoder PRIVATE -O2)
if(WIN32)
  # The Windows tree packs only in its unit tests: one thread is enough there.
  target_compile_definitions(lzma_encoder PUBLIC Z7_ST)
else()
  find_package(Threads REQUIRED)
  target_link_libraries(lzma_encoder PUBLIC Threads::Threads)
endif()
