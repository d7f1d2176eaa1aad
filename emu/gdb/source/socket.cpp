// SPDX-License-Identifier: Apache-2.0
#include "gdb/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace emu::gdb {

namespace {

// Waits are cut into slices this long so that a cancellation is seen.
constexpr int kSliceMs = 100;
constexpr std::size_t kReadChunk = 4096;

// errno is read here, so call this before another system call can change it.
std::string systemError(const std::string &what) { return what + ": " + std::strerror(errno); }

// Waits until fd is readable; false when cancelled.
bool waitReadable(int fd, const Cancelled &cancelled)
{
    while (true) {
        // Asked before the first poll too, so a cancellation wins over data already waiting. An
        // empty function means that the wait cannot be cancelled.
        if (cancelled && cancelled()) {
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        int n = ::poll(&p, 1, kSliceMs);
        if (n > 0) {
            return true;
        }
        if (n < 0 && errno != EINTR) {
            return true;  // the read that follows reports the error
        }
    }
}

}  // namespace

// A negative fd_ means that nothing is owned, as release leaves it.
FileDescriptor::~FileDescriptor()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

FileDescriptor &FileDescriptor::operator=(FileDescriptor &&other) noexcept
{
    // Without this test a self-assignment would close the descriptor and then keep its stale
    // number.
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = other.release();
    }
    return *this;
}

// Hands ownership to the caller: the destructor no longer closes the descriptor.
int FileDescriptor::release()
{
    int fd = fd_;
    fd_ = -1;
    return fd;
}

SocketChannel::SocketChannel(FileDescriptor fd, Cancelled cancelled, std::chrono::milliseconds sendLimit)
    : fd_(std::move(fd)),
      cancelled_(std::move(cancelled)),
      sendLimit_(sendLimit)
{
}

// Three results: bytes; an empty string, when not waiting and nothing has come; no value, when the
// wait was cancelled, the client closed or the read failed.
std::optional<std::string> SocketChannel::receive(bool wait)
{
    if (wait && !waitReadable(fd_.get(), cancelled_)) {
        return std::nullopt;
    }
    char buf[kReadChunk];
    while (true) {
        ssize_t n = ::recv(fd_.get(), buf, sizeof buf, wait ? 0 : MSG_DONTWAIT);
        if (n > 0) {
            return std::string(buf, static_cast<std::size_t>(n));
        }
        if (n == 0) {
            return std::nullopt;  // the client closed the connection
        }
        if (errno == EINTR) {
            continue;
        }
        if (!wait && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return std::string();
        }
        return std::nullopt;
    }
}

bool SocketChannel::send(std::string_view bytes)
{
    // One deadline for the whole message; partial progress does not extend it.
    const auto deadline = std::chrono::steady_clock::now() + sendLimit_;
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a lost client into an error instead of a SIGPIPE, which would end the
        // process by default. MSG_DONTWAIT brings a full buffer back here, where the deadline and
        // cancellation are checked.
        ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return false;
        }
        // The client's window is full: wait for room.
        if (cancelled_ && cancelled_()) {
            return false;
        }
        // Rounded up, so that 0.4 ms left still counts as 1 and not as expired.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            // Tells a client that stopped reading from the other failures, which also return
            // false.
            stalled_ = true;
            return false;
        }
        // With 250 ms left and no room, the waits are about 100, 100 and 50 ms. The result of poll
        // is not needed, as the next send shows whether there is room.
        pollfd p{fd_.get(), POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), kSliceMs)));
    }
    return true;
}

Listener::Listener(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    // If the constructor throws, here or below, the member fd_ is already built and its destructor
    // closes any open socket.
    if (!fd_) {
        throw std::runtime_error(systemError("cannot open a socket for the debugger"));
    }
    // Lets the port be bound again while connections of an earlier run linger in TIME_WAIT.
    int on = 1;
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // this machine only
    if (::bind(fd_.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        throw std::runtime_error(systemError("cannot listen for the debugger on 127.0.0.1:" + std::to_string(port)));
    }
    if (::listen(fd_.get(), 1) != 0) {
        throw std::runtime_error(systemError("cannot listen for the debugger"));
    }
    // With port 0 the system picks a free one, so the actual number is read back from the socket.
    socklen_t size = sizeof addr;
    if (::getsockname(fd_.get(), reinterpret_cast<sockaddr *>(&addr), &size) != 0) {
        throw std::runtime_error(systemError("cannot read the debugger's port"));
    }
    port_ = ntohs(addr.sin_port);
}

// Waits for one client and passes its descriptor to the caller; no value means cancelled.
std::optional<FileDescriptor> Listener::accept(const Cancelled &cancelled)
{
    while (waitReadable(fd_.get(), cancelled)) {
        FileDescriptor client(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (client) {
            // Replies are small; without TCP_NODELAY they could be held back until earlier data is
            // acknowledged.
            int on = 1;
            ::setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return client;
        }
        // A connection can vanish between the poll and the accept; these errors just lead back to
        // waiting.
        if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN) {
            throw std::runtime_error(systemError("cannot accept the debugger's connection"));
        }
    }
    return std::nullopt;
}

}  // namespace emu::gdb
