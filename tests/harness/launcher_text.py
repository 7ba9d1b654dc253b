"""The launcher's message texts and full exit codes, as the scenario tables expect them."""

STEP0_TEXT = ("opening the self-extract archive\n\nTry to download setup file again.\n"
              "If you use Internet Explorer, clear it's cache before downloading:\n"
              "Start->Control Panel->Internet Options and Delete Temporary Internet Files.")
MAIN_TEXT = "extracting main exe"
FILES_TEXT = "extracting files"
SPAWN_TEXT = "spawning"

FILE_NOT_FOUND = 2
NOT_ENOUGH_MEMORY = 8
CANNOT_MAKE = 82
DISK_FULL = 112
INVALID_NAME = 123
FILE_INVALID = 1006
MSI_FAILURE = 1603
RERUN = 0x20000010
MSI_SUCCESS = 0x20000000


def report(code, text):
    """The message box of a failed step: the code (signed and in hex) and the step."""
    signed = code - (1 << 32) if code & 0x80000000 else code
    return "An error %d (%08X) has occured.\nLast performed operation was:\n%s\n\n" % (signed, code, text)
