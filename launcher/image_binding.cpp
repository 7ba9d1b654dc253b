// The run's decision on the image's binding to its own file.
#include "launcher/image_binding.h"

Status ImageBindingVerdict(bool slot_matches, FileIdMatch mapped_file) {
    if (!slot_matches || mapped_file == FileIdMatch::kDifferent) return kErrFileInvalid;
    return kOk;
}
