// Files, standard output: one fixed buffer in front of descriptor 1, every write
// checked. One per process.
//  - prepare_stdout enlarges the pipe buffer when standard output is a pipe (Linux; a
//    failure there changes nothing).
//  - A standard output that its creator set non-blocking is waited on (poll) when it is
//    full, not given up.
//  - close_stdout writes out the rest and closes descriptor 1, checking both: a failure
//    that shows only at close (NFS, EIO) is a failure too.
#pragma once

#include <cstddef>

#include "files/failure.h"

namespace reachback::files {

void prepare_stdout();
bool write_stdout(const char* data, std::size_t size, Reason& why);
bool flush_stdout(Reason& why);
bool close_stdout(Reason& why);
// For the tools, which stop on a failure: `data` written and flushed, or standard output
// closed and checked, or fail() with `status`.
void write_stdout_or_fail(const char* program, int status, const char* data, std::size_t size);
void close_stdout_or_fail(const char* program, int status);

}  // namespace reachback::files
