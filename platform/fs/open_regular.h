// Opening a file for its content when, and only when, it is a regular file.
//
// A path may name a named pipe, a socket or a device (or a link to one), and a plain open of a
// pipe waits until a writer comes, while reading a device such as /dev/zero never ends. These
// helpers never wait in the open (O_NONBLOCK, which changes nothing for a regular file) and decide
// by the report on the open handle, so a file replaced by something else between a report and the
// open is refused too.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/error/error.h"
#include "platform/fs/file_mode.h"
#include "platform/fs/fs.h"

namespace quenlow::fs {

// The cause of the error OpenRegular returns for anything but a regular file; the error itself
// reads "open PATH: not a regular file". Compare with Is().
inline const Error ErrNotRegular = Error::New("not a regular file");

struct OpenedRegular {
  std::unique_ptr<File> file;
  // The size as the open handle reports it.
  int64_t size = 0;
};

// Opens the regular file at path (links followed) for reading. described is what an earlier
// report said path is: a path described as a regular file is opened straight away, without
// following a link that may have taken its place; anything else is looked at first, so that
// opening it cannot reach a device. Errors: ErrNotRegular (wrapped) for anything else; the tree's
// own errors otherwise.
Result<OpenedRegular> OpenRegular(Fs& tree, const std::string& path, FileMode described = {});

}  // namespace quenlow::fs
