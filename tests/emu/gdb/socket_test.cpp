// SPDX-License-Identifier: Apache-2.0
// The server's link over a socket pair: a send never blocks for good. A
// peer that reads nothing makes it give up after its limit, a cancellation
// at once; a peer that reads gets every byte.
#include "gdb/socket.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace emu::gdb {
namespace {

using namespace std::chrono_literals;

// Far more than the socket pair's buffers hold.
const std::string kLongReply(64 * 1024 * 1024, 'x');

struct Pair {
    Pair()
    {
        int fds[2] = {-1, -1};
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        ours = FileDescriptor(fds[0]);
        peer = FileDescriptor(fds[1]);
    }
    FileDescriptor ours;
    FileDescriptor peer;
};

TEST(SocketChannel, APeerThatReadsNothingIsGivenUpOnAfterTheLimit)
{
    Pair p;
    SocketChannel channel(
        std::move(p.ours), [] { return false; }, 200ms);
    EXPECT_FALSE(channel.send(kLongReply));
    EXPECT_TRUE(channel.stalled());
}

TEST(SocketChannel, ACancellationEndsAWaitingSend)
{
    Pair p;
    std::atomic<bool> cancelled{false};
    SocketChannel channel(
        std::move(p.ours), [&cancelled] { return cancelled.load(); }, std::chrono::hours(1));
    std::thread later([&cancelled] {
        std::this_thread::sleep_for(50ms);
        cancelled = true;
    });
    EXPECT_FALSE(channel.send(kLongReply));
    later.join();
    EXPECT_FALSE(channel.stalled());
}

TEST(SocketChannel, APeerThatReadsGetsEveryByte)
{
    Pair p;
    std::size_t received = 0;
    std::thread reader([&received, fd = p.peer.get()] {
        char buf[65536];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
            received += static_cast<std::size_t>(n);
        }
    });
    {
        SocketChannel channel(
            std::move(p.ours), [] { return false; }, 60s);
        EXPECT_TRUE(channel.send(kLongReply));
        EXPECT_FALSE(channel.stalled());
    }  // closed: the reader sees the end
    reader.join();
    EXPECT_EQ(received, kLongReply.size());
}

}  // namespace
}  // namespace emu::gdb
