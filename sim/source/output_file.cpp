#include "sim/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace sim {

OutputFile::OutputFile(const std::string &path)
    : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)),
      error_(fd_ < 0 ? errno : 0),
      buf_(new char[kSize])
{
}

OutputFile::~OutputFile() { close(); }

void OutputFile::drain()
{
    writeOut(buf_.get(), used_);
    used_ = 0;
}

void OutputFile::writeOut(const char *data, std::size_t length)
{
    // After a failure nothing more is written: the file is wrong anyway.
    while (length > 0 && fd_ >= 0 && error_ == 0) {
        ssize_t n = ::write(fd_, data, length);
        if (n < 0) {
            if (errno != EINTR) {
                error_ = errno;
            }
            continue;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
}

int OutputFile::close()
{
    if (fd_ < 0) {
        return error_;
    }
    drain();
    if (::close(fd_) != 0 && error_ == 0) {
        error_ = errno;
    }
    fd_ = -1;
    return error_;
}

}  // namespace sim
