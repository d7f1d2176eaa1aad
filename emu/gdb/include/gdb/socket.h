// SPDX-License-Identifier: Apache-2.0
// The debug server's TCP link: a listener on the loopback address and the
// one connection it accepts. Descriptors are closed by the destructors.
#pragma once

#include <chrono>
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

// A reply the client has not taken in full within this long: it has
// stopped reading, and is dropped. (GDB reads every reply at once; the
// longest reply, 16 KiB of hex, then goes out at a few kilobytes a second.)
constexpr std::chrono::milliseconds kSendLimit{5000};

class SocketChannel : public Channel {
public:
    SocketChannel(FileDescriptor fd, Cancelled cancelled, std::chrono::milliseconds sendLimit = kSendLimit);
    std::optional<std::string> receive(bool wait) override;
    // Never blocks for long: while the client's window is full it waits in
    // slices, and gives up (false) once cancelled or after sendLimit.
    bool send(std::string_view bytes) override;
    // The last send gave up because the client took nothing more for
    // sendLimit.
    bool stalled() const { return stalled_; }

private:
    FileDescriptor fd_;
    Cancelled cancelled_;
    std::chrono::milliseconds sendLimit_;
    bool stalled_ = false;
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
