// SPDX-License-Identifier: Apache-2.0
#include "sim/input_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace sim {

namespace {

// Closes the descriptor on every way out.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    // A copy would close the same descriptor a second time.
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::string systemReason(int error, const char *otherwise) { return error != 0 ? std::strerror(error) : otherwise; }

// Returns at most the first most bytes; a longer file is cut there without an error. With a limit
// of 100000, full reads take 65536 and then 34464 bytes. A short read doesn't end the loop, only
// one of 0 bytes does.
std::string readInputFile(const std::string &path, std::size_t most, const std::string &name)
{
    auto failed = [&name](int error) {
        return std::runtime_error("cannot read " + name + ": " + systemReason(error, "read failed"));
    };
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        // The value of errno is taken as the argument, before building the message can change it.
        throw failed(errno);
    }
    std::string text;
    char block[65536];
    while (text.size() < most) {
        std::size_t want = std::min(sizeof block, most - text.size());
        ssize_t got = ::read(fd.get(), block, want);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw failed(errno);  // a folder gives EISDIR here
        }
        if (got == 0) {
            break;
        }
        text.append(block, static_cast<std::size_t>(got));
    }
    return text;
}

}  // namespace sim
