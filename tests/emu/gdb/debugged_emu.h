// SPDX-License-Identifier: Apache-2.0
// bms-emu --gdb 0 on the target image as a child process, and a client of
// its debug server speaking the remote protocol over a socket. Every wait
// is bounded; whatever is still running at the end is killed.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_support/files.h"
#include "test_support/process.h"

namespace gdb_test {

using Clock = std::chrono::steady_clock;

class DebuggedEmu {
public:
    // Starts bms-emu IMAGE --gdb 0 ARGS with its output in files of dir and
    // waits until it names its port (at most a minute).
    DebuggedEmu(const std::filesystem::path &dir, const std::vector<std::string> &args)
        : out_(dir / "emu.stdout"),
          err_(dir / "emu.stderr")
    {
        std::vector<std::string> argv{BMS_TARGET_IMAGE_PATH, "--gdb", "0"};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_ = test_support::startProcess(BMS_EMU_PATH, argv, out_, err_);
        if (pid_ < 0) {
            return;
        }
        const std::string head = "bms-emu: waiting for the debugger on 127.0.0.1:";
        for (auto until = Clock::now() + std::chrono::minutes(1); Clock::now() < until && port_ == 0;) {
            std::string err = test_support::readFile(err_);
            if (auto at = err.find(head); at != std::string::npos && err.find('\n', at) != std::string::npos) {
                port_ = static_cast<std::uint16_t>(std::stoul(err.substr(at + head.size())));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        EXPECT_NE(port_, 0) << "no port named: " << test_support::readFile(err_);
    }
    ~DebuggedEmu()
    {
        if (socket_ >= 0) {
            close(socket_);
        }
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    DebuggedEmu(const DebuggedEmu &) = delete;
    DebuggedEmu &operator=(const DebuggedEmu &) = delete;

    bool listening() const { return port_ != 0; }

    bool connect()
    {
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port_);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(socket_, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
    }

    static std::string frame(const std::string &payload)
    {
        unsigned sum = 0;
        for (char c : payload) {
            sum += static_cast<unsigned char>(c);
        }
        char check[4];
        std::snprintf(check, sizeof check, "%02x", sum & 0xFFU);
        return "$" + payload + "#" + check;
    }
    // Sends bytes; with wait false only what the socket takes at once.
    // Returns how many went.
    std::size_t sendRaw(const std::string &bytes, bool wait = true)
    {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n =
                ::send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT));
            if (n <= 0) {
                break;
            }
            sent += static_cast<std::size_t>(n);
        }
        return sent;
    }
    void send(const std::string &payload) { sendRaw(frame(payload)); }

    // The payload of the next packet from the server (acknowledgements
    // skipped); nullopt when none comes within limit or the link ends.
    std::optional<std::string> reply(std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        auto until = Clock::now() + limit;
        while (true) {
            auto start = input_.find('$');
            if (start != std::string::npos) {
                auto hash = input_.find('#', start);
                if (hash != std::string::npos && hash + 2 < input_.size()) {
                    std::string payload = input_.substr(start + 1, hash - start - 1);
                    input_.erase(0, hash + 3);
                    return payload;
                }
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            pollfd p{socket_, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
                return std::nullopt;
            }
            char buf[4096];
            ssize_t n = ::recv(socket_, buf, sizeof buf, 0);
            if (n <= 0) {
                return std::nullopt;
            }
            input_.append(buf, static_cast<std::size_t>(n));
        }
    }
    std::optional<std::string> ask(const std::string &payload)
    {
        send(payload);
        return reply();
    }

    void signal(int number) const { kill(pid_, number); }

    // The exit status (128 + n for death by signal n); nullopt when the
    // program is still running after limit (it is killed then).
    std::optional<int> wait(std::chrono::milliseconds limit)
    {
        for (auto until = Clock::now() + limit; !status_;) {
            int wstatus = 0;
            pid_t done = waitpid(pid_, &wstatus, WNOHANG);
            if (done == pid_) {
                status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
            } else if (Clock::now() >= until) {
                return std::nullopt;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        return status_;
    }

    std::string standardOutput() const { return test_support::readFile(out_); }
    std::string standardError() const { return test_support::readFile(err_); }

private:
    std::filesystem::path out_;
    std::filesystem::path err_;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
    int socket_ = -1;
    std::string input_;
    std::optional<int> status_;
};

}  // namespace gdb_test
