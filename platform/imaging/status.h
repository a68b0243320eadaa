#pragma once

namespace vftv::imaging {

// Result of an imaging call. The numbering follows the classic imaging-library
// statuses so that "0 is success" holds for callers that only test for zero.
enum class Status : int {
    Ok = 0,
    GenericError = 1,
    InvalidParameter = 2,
    OutOfMemory = 3,
    ObjectBusy = 4,
    InsufficientBuffer = 5,
    NotImplemented = 6,
    Win32Error = 7,  // an operating-system call failed (file system, threads)
    WrongState = 8,
    Aborted = 9,
    FileNotFound = 10,
    ValueOverflow = 11,
    AccessDenied = 12,
    UnknownImageFormat = 13,
};

}  // namespace vftv::imaging
