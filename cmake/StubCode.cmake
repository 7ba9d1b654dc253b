# How the program's code is compiled for Windows: no exceptions and no unwind tables,
# so that no unwinder (libgcc_eh) and no .eh_frame tables are linked. The core is
# compiled this way for the Windows tree (the stub and the Windows unit tests link the
# same objects); the native tree and sfxtool keep exceptions. Allocation failures end
# by result code (std::nothrow) or through launcher/lean_runtime_win.cpp.
if(NOT WIN32)
  return()
endif()
# No run-time type information either: nothing asks for it, and the type records of
# every class with virtual functions otherwise pull the runtime's type-info classes.
set(SFX_NO_UNWIND_OPTIONS -fno-exceptions -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-rtti)
target_compile_options(sfxcore PRIVATE ${SFX_NO_UNWIND_OPTIONS})
# Build-side code of the core that the program never links (signing) catches a failed
# allocation as the tool does; the linker leaves its tables out of the program with it.
set_source_files_properties(${CMAKE_SOURCE_DIR}/signature/sign_file.cpp PROPERTIES COMPILE_OPTIONS "-fexceptions;-frtti")
