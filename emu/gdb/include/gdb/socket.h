// The debug server's TCP link: a listener on the loopback address and the
// one connection it accepts. Descriptors are closed by the destructors.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "gdb/session.h"

namespace emu::gdb {

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor &&other) noexcept : fd_(other.release()) {}
    FileDescriptor &operator=(FileDescriptor &&other) noexcept;
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return fd_; }
    int release();
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Both wait in slices and give up once cancelled returns true (a signal
// asked the program to end).
using Cancelled = std::function<bool()>;

class SocketChannel : public Channel {
public:
    SocketChannel(FileDescriptor fd, Cancelled cancelled);
    std::optional<std::string> receive(bool wait) override;
    bool send(std::string_view bytes) override;

private:
    FileDescriptor fd_;
    Cancelled cancelled_;
};

class Listener {
public:
    // Binds 127.0.0.1:port (0: a free port the system picks). Throws
    // std::runtime_error with the reason when it cannot.
    explicit Listener(std::uint16_t port);
    std::uint16_t port() const { return port_; }
    // Waits for one client; nullopt when cancelled.
    std::optional<FileDescriptor> accept(const Cancelled &cancelled);

private:
    FileDescriptor fd_;
    std::uint16_t port_ = 0;
};

}  // namespace emu::gdb
