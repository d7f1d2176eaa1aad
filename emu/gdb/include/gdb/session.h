// SPDX-License-Identifier: Apache-2.0
// A GDB remote-protocol session with one client, in all-stop mode, serving
// one ARM core (thread 1) through a DebugTarget.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include "gdb/packet.h"
#include "gdb/target.h"

namespace emu::gdb {

// The byte stream to the client.
class Channel {
public:
    virtual ~Channel() = default;
    // The bytes that came in: waits for some when wait is set, otherwise
    // returns at once (maybe with none). nullopt: the stream has ended.
    virtual std::optional<std::string> receive(bool wait) = 0;
    // False when the client can no longer be reached.
    virtual bool send(std::string_view bytes) = 0;
};

// At most this many breakpoints and watchpoints at once.
constexpr std::size_t kMaxBreakpoints = 64;
constexpr std::size_t kMaxWatchpoints = 16;
// Longest memory read or write in one packet (its hex fills a packet).
constexpr std::uint32_t kMaxMemoryLength = kMaxPayload / 2;
// Packets kept that come while the target runs (an all-stop client sends
// none but the interrupt byte); more are dropped.
constexpr std::size_t kMaxPendingWhileRunning = 16;

class Session {
public:
    // Exited: the program ended while it ran (the target's Exited stop),
    // and the client was told.
    enum class End { Detached, Killed, Disconnected, Exited };

    // While the target runs, the link is looked at for an interrupt at most
    // once per pollInterval (of the wall clock; 0: whenever the target asks).
    Session(DebugTarget &target, Channel &channel, std::chrono::milliseconds pollInterval = kPollInterval);

    // Serves the client until it detaches, kills the target or goes away,
    // or the program has ended.
    End serve();
    // Tells the client that the program ended (a 'W' stop reply), when the
    // run ends for its own reasons.
    void exited(int status);

    // The reply to one packet (its payload as received); nullopt for none.
    // Resuming commands return the stop reply when the target stops.
    std::optional<std::string> handle(std::string_view payload);

    // How often the link is looked at for an interrupt while the target
    // runs, by default.
    static constexpr std::chrono::milliseconds kPollInterval{5};

private:
    void onEvent(const Event &event);
    void sendPacket(const std::string &payload);
    bool interruptRequested();
    std::string resume(bool step);
    std::string stopReply(const Stop &stop);
    std::string readRegisters();
    std::string writeRegisters(std::string_view hex);
    std::string readRegister(std::string_view args);
    std::string writeRegister(std::string_view args);
    std::string readMemory(std::string_view args);
    std::string writeMemory(std::string_view args, bool binary);
    std::string breakpoint(std::string_view args, bool insert);
    std::optional<std::string> vPacket(std::string_view payload);
    std::string query(std::string_view payload);
    std::optional<std::string> resumeWithAddress(std::string_view args, bool step);

    DebugTarget &target_;
    Channel &channel_;
    std::chrono::milliseconds pollInterval_;
    PacketDecoder decoder_;
    std::deque<Event> pending_;
    bool noAck_ = false;
    std::string lastReply_;  // framed, for a '-' from the client
    std::string lastStop_ = "S05";
    std::optional<End> end_;
    bool exited_ = false;
    // Stop reasons the client said it understands (qSupported).
    bool swbreak_ = false;
    bool hwbreak_ = false;
    std::chrono::steady_clock::time_point lastPoll_{};
    bool interruptQueued_ = false;  // an interrupt came before the run began
    // Inserted breakpoints and watchpoints: kind, address, length.
    std::set<std::tuple<int, std::uint32_t, std::uint32_t>> breakpoints_;
};

}  // namespace emu::gdb
