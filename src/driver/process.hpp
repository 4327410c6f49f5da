// What both programs do first, before any file is opened.
#pragma once

namespace cel {

// Descriptors 0, 1 and 2 that are closed are opened on /dev/null, so that no
// file the program opens can take one of them (a message written to a
// standard stream would land in it). SIGXFSZ is ignored, so that a write
// beyond the file size limit fails and is reported as a write error instead
// of ending the process without a word.
void prepare_process() noexcept;

}  // namespace cel
