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
# Every floor (cmake/Floors.cmake) is compiled with these; the build side (sfx_pack),
# which the program never links, catches a failed allocation as the tool does.
