// SPDX-License-Identifier: Apache-2.0
#include "runner/recorder_file.h"

#include <cstring>
#include <stdexcept>

namespace runner {

RecorderFile::RecorderFile(const std::string &what, const std::string &path, bool followed)
    : out_(path),
      error_(what + " '" + path + "'"),
      followed_(followed)
{
    // A file that can't be opened ends construction with an exception; later failures are only
    // noted in error_.
    if (!out_.isOpen()) {
        throw std::runtime_error("cannot write " + what + " '" + path + "': " + std::strerror(out_.error()));
    }
}

RecorderFile::~RecorderFile() { close(); }

void RecorderFile::put(std::string_view text)
{
    if (closed_) {
        return;
    }
    out_.write(text);
    // Flushing after each put also brings a write failure out in this call, not at some later one.
    if (followed_) {
        out_.flush();
    }
    if (out_.error() != 0) {
        error_.fail(out_.error());
    }
}

void RecorderFile::close()
{
    if (closed_) {
        return;
    }
    // Set first, so the destructor's call after an explicit close() does nothing.
    closed_ = true;
    if (int failure = out_.close(); failure != 0) {
        error_.fail(failure);
    }
}

}  // namespace runner
