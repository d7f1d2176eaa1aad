// SPDX-License-Identifier: Apache-2.0
#include "gdb/session.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

namespace emu::gdb {

namespace {

// The core registers as GDB's ARM support knows them; cpsr has its fixed
// number 25 after the (absent) floating-point registers. Register contents
// travel in the target's byte order, which GDB takes from the image: big
// endian for this part.
constexpr std::string_view kTargetXml = R"(<?xml version="1.0"?>
<!DOCTYPE target SYSTEM "gdb-target.dtd">
<target version="1.0">
  <architecture>arm</architecture>
  <feature name="org.gnu.gdb.arm.core">
    <reg name="r0" bitsize="32" regnum="0" type="uint32" group="general"/>
    <reg name="r1" bitsize="32" type="uint32" group="general"/>
    <reg name="r2" bitsize="32" type="uint32" group="general"/>
    <reg name="r3" bitsize="32" type="uint32" group="general"/>
    <reg name="r4" bitsize="32" type="uint32" group="general"/>
    <reg name="r5" bitsize="32" type="uint32" group="general"/>
    <reg name="r6" bitsize="32" type="uint32" group="general"/>
    <reg name="r7" bitsize="32" type="uint32" group="general"/>
    <reg name="r8" bitsize="32" type="uint32" group="general"/>
    <reg name="r9" bitsize="32" type="uint32" group="general"/>
    <reg name="r10" bitsize="32" type="uint32" group="general"/>
    <reg name="r11" bitsize="32" type="uint32" group="general"/>
    <reg name="r12" bitsize="32" type="uint32" group="general"/>
    <reg name="sp" bitsize="32" type="data_ptr" group="general"/>
    <reg name="lr" bitsize="32" group="general"/>
    <reg name="pc" bitsize="32" type="code_ptr" group="general"/>
    <reg name="cpsr" bitsize="32" regnum="25" group="general"/>
  </feature>
</target>
)";
constexpr unsigned kCpsrRegnum = 25;

// PacketSize is read as hexadecimal, so 4000 means 16384 bytes. What is promised here has its
// counterpart below: query serves qXfer and QStartNoAckMode, stopReply the two break reasons.
constexpr std::string_view kSupported = "PacketSize=4000;qXfer:features:read+;swbreak+;hwbreak+;QStartNoAckMode+";

// POSIX signal numbers used in stop replies.
constexpr int kSigint = 2;
constexpr int kSigtrap = 5;

std::string hex8(std::uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", v);
    return buf;
}

std::string hex2(unsigned v)
{
    char buf[8];
    // The mask holds the result to two digits: a status of -1 gives "ff", 256 gives "00".
    std::snprintf(buf, sizeof buf, "%02x", v & 0xFFU);
    return buf;
}

// 1 to 8 hex digits, nothing else.
bool parseHex32(std::string_view text, std::uint32_t &value)
{
    // Eight digits fill 32 bits exactly, so with this limit the shift below cannot push a digit
    // out.
    if (text.empty() || text.size() > 8) {
        return false;
    }
    // From here value changes even if a later character fails: "12g" returns false and leaves
    // 0x12. Callers must test the result before using it.
    value = 0;
    for (char c : text) {
        int d = hexDigit(c);
        if (d < 0) {
            return false;
        }
        value = (value << 4) | static_cast<std::uint32_t>(d);
    }
    return true;
}

// "A,B" (hex numbers) followed by nothing or, with tail, by ':' and data.
bool parseRange(std::string_view args, std::uint32_t &address, std::uint32_t &length, std::string_view *tail)
{
    std::size_t comma = args.find(',');
    if (comma == std::string_view::npos) {
        return false;
    }
    std::string_view rest = args.substr(comma + 1);
    std::size_t colon = rest.find(':');
    // With tail, "1000,2:abcd" splits into length text "2" and data "abcd". Only the first colon
    // after the comma counts, so binary data may hold colons and commas of its own.
    if (tail != nullptr) {
        if (colon == std::string_view::npos) {
            return false;
        }
        *tail = rest.substr(colon + 1);
        rest = rest.substr(0, colon);
    } else if (colon != std::string_view::npos) {
        return false;
    }
    // By now tail may be set although a number turns out bad; it means something only when the
    // result is true.
    return parseHex32(args.substr(0, comma), address) && parseHex32(rest, length);
}

// The range [address, address + length) stays inside the 32-bit space.
bool fits(std::uint32_t address, std::uint32_t length) { return std::uint64_t{address} + length <= 0x100000000ULL; }

std::string bigEndianHex(std::uint32_t v)
{
    return hex8(v);  // most significant byte first
}

std::optional<std::uint32_t> parseBigEndianHex(std::string_view hex)
{
    std::uint32_t v = 0;
    // parseHex32 alone would take "1" as the number 1; a register's contents must come as all
    // eight digits.
    if (hex.size() != 8 || !parseHex32(hex, v)) {
        return std::nullopt;
    }
    return v;
}

}  // namespace

Session::Session(DebugTarget &target, Channel &channel, std::chrono::milliseconds pollInterval)
    : target_(target),
      channel_(channel),
      pollInterval_(pollInterval)
{
}

// Runs the connection until end_ is set or the channel closes. Events wait in pending_ and are
// taken one at a time, because a resuming packet reads the channel itself while the target runs
// (interruptRequested) and adds to the same queue.
Session::End Session::serve()
{
    while (!end_) {
        if (pending_.empty()) {
            auto bytes = channel_.receive(true);
            if (!bytes) {
                return End::Disconnected;
            }
            std::vector<Event> events;
            // One read may complete several events or none; the decoder keeps the unfinished rest,
            // and the loop comes back here while the queue is empty.
            decoder_.feed(*bytes, events);
            pending_.insert(pending_.end(), events.begin(), events.end());
            continue;
        }
        // Taken off the queue before it is handled: resume erases from pending_ and
        // interruptRequested appends to it, which could invalidate a reference to the front.
        Event e = std::move(pending_.front());
        pending_.pop_front();
        onEvent(e);
        if (exited_ && !end_) {
            end_ = End::Exited;  // the reply that told the client has gone
        }
    }
    return *end_;
}

void Session::onEvent(const Event &event)
{
    switch (event.kind) {
    case Event::Kind::Packet: {
        // Acknowledged before it is handled, since a resuming packet gets its reply only when the
        // target stops. QStartNoAckMode sets noAck_ in handle, so that packet itself still gets
        // its "+".
        if (!noAck_ && !channel_.send("+")) {
            end_ = End::Disconnected;
            return;
        }
        auto reply = handle(event.payload);
        // No value means that the handler has sent its own reply or that none is due; an empty
        // string is still sent, as the empty packet. If the client was lost during a run, end_ is
        // set and the stop reply is dropped.
        if (reply && !end_) {
            sendPacket(*reply);
        }
        break;
    }
    case Event::Kind::BadChecksum:
        // Without acknowledgements nothing is sent again: the packet is lost.
        if (!noAck_ && !channel_.send("-")) {
            end_ = End::Disconnected;
        }
        break;
    case Event::Kind::Overlong:
        // Without acknowledgements a "-" would not bring the packet again, so the client gets an
        // error reply to the command instead.
        if (noAck_) {
            sendPacket("E01");
        } else if (!channel_.send("-")) {
            end_ = End::Disconnected;
        }
        break;
    case Event::Kind::Nak:
        // lastReply_ holds the framed bytes, so they go out again just as before. It is empty
        // until the first packet has been sent.
        if (!noAck_ && !lastReply_.empty() && !channel_.send(lastReply_)) {
            end_ = End::Disconnected;
        }
        break;
    case Event::Kind::Ack:
    case Event::Kind::Interrupt:  // the target is halted already
        break;
    }
}

void Session::sendPacket(const std::string &payload)
{
    // Stored before sending, so that a Nak can have it repeated.
    lastReply_ = framePacket(payload);
    if (!channel_.send(lastReply_)) {
        end_ = End::Disconnected;
    }
}

void Session::exited(int status)
{
    // A stop reply may have reported the exit already (stopReply sets exited_ too); the W packet
    // is then not sent a second time from here.
    if (!end_ && !exited_) {
        exited_ = true;
        lastStop_ = "W" + hex2(static_cast<unsigned>(status));
        sendPacket(lastStop_);
    }
}

// Gives the reply's payload, or no value when nothing more is to be sent. An empty payload is the
// protocol's answer for an unsupported command. Of the errors, E01 stands for a malformed request,
// E02 for a refused address, length or kind, E03 for a refusal by the target and E04 for too many
// breakpoints or watchpoints.
std::optional<std::string> Session::handle(std::string_view payload)
{
    if (payload.empty()) {
        return "";
    }
    char command = payload[0];
    std::string_view args = payload.substr(1);
    switch (command) {
    case '?':
        return lastStop_;
    case 'g':
        return args.empty() ? readRegisters() : "E01";
    case 'G':
        return writeRegisters(args);
    case 'p':
        return readRegister(args);
    case 'P':
        return writeRegister(args);
    case 'm':
        return readMemory(args);
    case 'M':
        return writeMemory(args, false);
    case 'X':
        return writeMemory(args, true);
    case 'c':
    case 's':
        return resumeWithAddress(args, command == 's');
    case 'C':
    case 'S': {
        // The signal is not delivered (a bare core has none); an address
        // may follow it.
        std::size_t semi = args.find(';');
        std::uint32_t sig = 0;
        // For "05;8000" the signal is 5 and the run starts at 0x8000. Without a semicolon the
        // whole of args is the signal. It is parsed just to reject malformed requests.
        if (!parseHex32(args.substr(0, semi), sig)) {
            return "E01";
        }
        return resumeWithAddress(semi == std::string_view::npos ? "" : args.substr(semi + 1), command == 'S');
    }
    case 'Z':
    case 'z':
        return breakpoint(args, command == 'Z');
    case 'H':
        // An operation letter and at least one character of a thread id are required. With a
        // single thread there is nothing to select, so neither is stored.
        return args.size() >= 2 ? "OK" : "E01";
    case 'T':
        return "OK";  // thread 1 is alive
    case 'D':
        // Set before sending, so that a failed send can still turn the end into Disconnected. The
        // reply goes out here, because onEvent sends none once end_ is set.
        end_ = End::Detached;
        sendPacket("OK");
        return std::nullopt;
    case 'k':
        // The protocol has no reply to k, unlike vKill, which is answered with OK.
        end_ = End::Killed;
        return std::nullopt;
    case 'v':
        return vPacket(payload);
    case 'q':
    case 'Q':
        return query(payload);
    default:
        return "";  // not supported
    }
}

std::optional<std::string> Session::resumeWithAddress(std::string_view args, bool step)
{
    if (!args.empty()) {
        std::uint32_t address = 0;
        if (!parseHex32(args, address)) {
            return "E01";
        }
        // Register 15 is the pc. It must be written before the run starts; if the address is bad
        // or refused, the target is not resumed at all.
        if (!target_.writeRegister(15, address)) {
            return "E03";
        }
    }
    return resume(step);
}

std::string Session::resume(bool step)
{
    // After the program's exit nothing is run: the client is told of the exit again.
    if (exited_) {
        return lastStop_;
    }
    // The first look at the channel comes one pollInterval_ after this moment, not at the first
    // callback.
    lastPoll_ = std::chrono::steady_clock::now();
    // An interrupt that came with the resuming packet (in the same read)
    // or after it, before it was handled, is for this run.
    auto queued =
        std::find_if(pending_.begin(), pending_.end(), [](const Event &e) { return e.kind == Event::Kind::Interrupt; });
    interruptQueued_ = queued != pending_.end();
    // The flag now stands for the queued event. Left in the queue, the event would reach onEvent
    // after the run and be ignored there as an interrupt to a halted target.
    if (interruptQueued_) {
        pending_.erase(queued);
    }
    // Returns once the target has stopped. Until then the callback is the session's way to notice
    // an interrupt or a lost client; a true result asks the target to stop.
    Stop stop = target_.resume(step, [this] { return interruptRequested(); });
    std::string reply = stopReply(stop);
    if (stop.kind == Stop::Kind::Fault && !stop.message.empty()) {
        // Console output for the client, before the stop reply.
        sendPacket("O" + toHex(stop.message + "\n"));
    }
    // Kept for a later '?', which must repeat the reason for the last stop.
    lastStop_ = reply;
    return reply;
}

bool Session::interruptRequested()
{
    // The exchange clears the flag as it reads it, so an interrupt queued before the run ends this
    // run and not the next one too.
    if (end_ || std::exchange(interruptQueued_, false)) {
        return true;
    }
    auto now = std::chrono::steady_clock::now();
    // Between polls a call costs no more than reading the clock; the channel is read at most once
    // per pollInterval_.
    if (now - lastPoll_ < pollInterval_) {
        return false;
    }
    lastPoll_ = now;
    auto bytes = channel_.receive(false);
    if (!bytes) {
        // The true result halts the target, and end_ then keeps onEvent from sending a stop reply
        // to a client that has gone.
        end_ = End::Disconnected;
        return true;
    }
    std::vector<Event> events;
    decoder_.feed(*bytes, events);
    bool interrupt = false;
    // Packets that come during the run are queued for serve, in order, and the limit keeps the
    // queue from growing through a long run. One beyond it gets no "+", as onEvent sends that.
    // Interrupts go into the result instead of the queue.
    for (Event &e : events) {
        if (e.kind == Event::Kind::Interrupt) {
            interrupt = true;
        } else if (e.kind == Event::Kind::Packet && pending_.size() < kMaxPendingWhileRunning) {
            pending_.push_back(std::move(e));
        }
    }
    return interrupt;
}

// Builds the reply for a stop. It also has a side effect: an Exited stop sets exited_, after which
// serve ends the session and resume runs nothing more.
std::string Session::stopReply(const Stop &stop)
{
    std::string thread = "thread:1;";
    switch (stop.kind) {
    case Stop::Kind::Breakpoint: {
        // The stop does not say which breakpoint was hit, so the pc is looked up among those set.
        std::uint32_t pc = target_.readRegister(15);
        bool sw = false;
        bool hw = false;
        for (const auto &[kind, address, length] : breakpoints_) {
            if (address == pc) {
                sw = sw || (swbreak_ && kind == static_cast<int>(BreakKind::Software));
                hw = hw || (hwbreak_ && kind == static_cast<int>(BreakKind::Hardware));
            }
        }
        // If both kinds are set at the pc, the software one is named: "T05swbreak:;thread:1;". A
        // client that did not announce the feature gets the plain "T05thread:1;".
        return "T05" + std::string(sw ? "swbreak:;" : hw ? "hwbreak:;" : "") + thread;
    }
    case Stop::Kind::Watchpoint: {
        // The watchpoint that covers the access and sees its direction.
        const char *name = stop.write ? "watch" : "rwatch";
        for (const auto &[kind, address, length] : breakpoints_) {
            // Written as a subtraction because address + length may wrap: with address 0xfffffffc
            // and length 4 the sum is 0, while an access at 0xfffffffe gives 2, which is below 4.
            bool covers = stop.dataAddress >= address && stop.dataAddress - address < length;
            if (!covers) {
                continue;
            }
            // A watchpoint for exactly this direction settles the name and ends the search; an
            // access watchpoint names the stop only as long as no such match turns up.
            if (kind == static_cast<int>(stop.write ? BreakKind::Write : BreakKind::Read)) {
                name = stop.write ? "watch" : "rwatch";
                break;
            }
            if (kind == static_cast<int>(BreakKind::Access)) {
                name = "awatch";
            }
        }
        // A write to 0x20 under an access watchpoint gives "T05awatch:00000020;thread:1;".
        return "T05" + std::string(name) + ":" + hex8(stop.dataAddress) + ";" + thread;
    }
    case Stop::Kind::Step:
        return "T" + hex2(kSigtrap) + thread;
    case Stop::Kind::Interrupted:
        return "T" + hex2(kSigint) + thread;
    case Stop::Kind::Fault:
        return "T" + hex2(static_cast<unsigned>(stop.signal)) + thread;
    case Stop::Kind::Exited:
        exited_ = true;
        return "W" + hex2(static_cast<unsigned>(stop.status));
    }
    return "S05";
}

std::string Session::readRegisters()
{
    std::string out;
    // Eight digits a register without separators, in the order of the target's indexes;
    // writeRegisters expects the same layout.
    for (int i = 0; i < kRegisterCount; i++) {
        out += bigEndianHex(target_.readRegister(i));
    }
    return out;
}

std::string Session::writeRegisters(std::string_view hex)
{
    if (hex.size() != static_cast<std::size_t>(kRegisterCount) * 8) {
        return "E01";
    }
    // All values are parsed before the target is touched, so a bad digit in the last register
    // leaves the first ones unchanged as well.
    Registers values{};
    for (int i = 0; i < kRegisterCount; i++) {
        auto v = parseBigEndianHex(hex.substr(static_cast<std::size_t>(i) * 8, 8));
        if (!v) {
            return "E01";
        }
        values[static_cast<std::size_t>(i)] = *v;
    }
    return target_.writeRegisters(values) ? "OK" : "E03";
}

namespace {

// GDB's register number to the target's index; -1 for none.
int registerIndex(std::uint32_t regnum)
{
    // Numbers 0 to 15 are the same on both sides and 25 becomes kCpsrIndex. The gap from 16 to 24
    // belongs to registers the description does not offer.
    if (regnum < 16) {
        return static_cast<int>(regnum);
    }
    return regnum == kCpsrRegnum ? kCpsrIndex : -1;
}

}  // namespace

std::string Session::readRegister(std::string_view args)
{
    std::uint32_t n = 0;
    // The number is hexadecimal: "p19" asks for register 25, the cpsr.
    if (!parseHex32(args, n) || registerIndex(n) < 0) {
        return "E01";
    }
    return bigEndianHex(target_.readRegister(registerIndex(n)));
}

std::string Session::writeRegister(std::string_view args)
{
    std::size_t eq = args.find('=');
    std::uint32_t n = 0;
    // "Pf=00008000" sets register 15 to 0x8000: a hexadecimal number, then eight digits of
    // contents.
    if (eq == std::string_view::npos || !parseHex32(args.substr(0, eq), n) || registerIndex(n) < 0) {
        return "E01";
    }
    auto v = parseBigEndianHex(args.substr(eq + 1));
    if (!v) {
        return "E01";
    }
    return target_.writeRegister(registerIndex(n), *v) ? "OK" : "E03";
}

std::string Session::readMemory(std::string_view args)
{
    std::uint32_t address = 0;
    std::uint32_t length = 0;
    if (!parseRange(args, address, length, nullptr)) {
        return "E01";
    }
    // Checked before the buffer is allocated, so a request cannot ask for memory without bound. A
    // range may end exactly at the top: 4 bytes at 0xfffffffc pass, 8 do not.
    if (length == 0 || length > kMaxMemoryLength || !fits(address, length)) {
        return "E02";
    }
    std::string bytes(length, '\0');
    if (!target_.readMemory(address, reinterpret_cast<std::uint8_t *>(bytes.data()), length)) {
        return "E03";
    }
    return toHex(bytes);
}

std::string Session::writeMemory(std::string_view args, bool binary)
{
    std::uint32_t address = 0;
    std::uint32_t length = 0;
    std::string_view data;
    if (!parseRange(args, address, length, &data)) {
        return "E01";
    }
    std::string bytes;
    // The length counts decoded bytes: "M1000,2:abcd" carries two bytes in four digits, and in an
    // X packet an escaped pair counts as one. A mismatch is refused before anything is written.
    if (!(binary ? unescapeBinary(data, bytes) : fromHex(data, bytes)) || bytes.size() != length) {
        return "E01";
    }
    if (length > kMaxMemoryLength || !fits(address, length)) {
        return "E02";
    }
    if (length == 0) {
        return "OK";  // GDB probes for the X packet so
    }
    if (!target_.writeMemory(address, reinterpret_cast<const std::uint8_t *>(bytes.data()), length)) {
        return "E03";
    }
    return "OK";
}

std::string Session::breakpoint(std::string_view args, bool insert)
{
    // "type,address,kind"; conditions evaluated by the target (";...") are
    // not offered, so not accepted either.
    if (args.size() < 2 || args[1] != ',') {
        return "E01";
    }
    int type = hexDigit(args[0]);
    std::uint32_t address = 0;
    std::uint32_t length = 0;
    // The length must be hexadecimal to its end, so a condition list after it makes the parse
    // fail.
    if (type < 0 || !parseRange(args.substr(2), address, length, nullptr)) {
        return "E01";
    }
    // One hexadecimal digit can reach 15; 5 and above get the empty reply, which tells the client
    // that the type is unsupported rather than malformed.
    if (type > 4) {
        return "";  // not a kind this server knows
    }
    bool watch = type >= 2;
    // The third field differs by type. For watchpoints (2 to 4) it is a length in bytes; for
    // breakpoints (0 and 1) it is GDB's ARM kind: 2 and 3 for 16-bit and 32-bit Thumb
    // instructions, 4 for ARM.
    if (watch ? (length == 0 || length > kMaxMemoryLength || !fits(address, length))
              : (length != 2 && length != 3 && length != 4)) {
        return "E02";
    }
    auto key = std::make_tuple(type, address, length);
    bool present = breakpoints_.count(key) != 0;
    // A repeated Z, or a z for something not set, succeeds without a call to the target, which
    // thus sees one removal for one insertion.
    if (insert == present) {
        return "OK";  // already so
    }
    if (insert) {
        // Software and hardware breakpoints are counted together against one limit, the three
        // watchpoint types together against the other.
        std::size_t same = std::count_if(breakpoints_.begin(), breakpoints_.end(),
                                         [&](const auto &b) { return (std::get<0>(b) >= 2) == watch; });
        if (same >= (watch ? kMaxWatchpoints : kMaxBreakpoints)) {
            return "E04";
        }
    }
    // The target comes first: breakpoints_ changes only when it agrees, so the set, which
    // stopReply searches, lists just what the target has accepted.
    if (!target_.setBreakpoint(static_cast<BreakKind>(type), address, length, insert)) {
        return "E03";
    }
    if (insert) {
        breakpoints_.insert(key);
    } else {
        breakpoints_.erase(key);
    }
    return "OK";
}

std::optional<std::string> Session::vPacket(std::string_view payload)
{
    if (payload == "vCont?") {
        return "vCont;c;C;s;S";
    }
    if (payload.rfind("vCont;", 0) == 0) {
        // One thread: the first action decides; a thread suffix is allowed.
        std::string_view action = payload.substr(6);
        // "vCont;s:1;c" is cut to "s:1" here and to "s" below, so the thread steps and the default
        // action for the others is not looked at.
        action = action.substr(0, action.find(';'));
        std::string_view verb = action.substr(0, action.find(':'));
        if (verb == "c" || verb == "s") {
            return resume(verb == "s");
        }
        std::uint32_t sig = 0;
        // The digits after C or S must be a valid number, but the signal goes no further, as with
        // the C and S packets.
        if (verb.size() >= 2 && (verb[0] == 'C' || verb[0] == 'S') && parseHex32(verb.substr(1), sig)) {
            return resume(verb[0] == 'S');
        }
        return "E01";
    }
    if (payload.rfind("vKill", 0) == 0) {
        end_ = End::Killed;
        sendPacket("OK");
        return std::nullopt;
    }
    return "";
}

std::string Session::query(std::string_view payload)
{
    if (payload.rfind("qSupported", 0) == 0) {
        // The added semicolon lets the last feature in the list match like the others:
        // "qSupported:swbreak+" then contains "swbreak+;".
        std::string features = std::string(payload) + ";";
        swbreak_ = features.find("swbreak+;") != std::string::npos;
        hwbreak_ = features.find("hwbreak+;") != std::string::npos;
        return std::string(kSupported);
    }
    if (payload == "QStartNoAckMode") {
        // This reply is still acknowledged; nothing after it.
        noAck_ = true;
        return "OK";
    }
    if (payload == "qAttached") {
        return "1";
    }
    // The thread queries describe the one thread that stopReply names as thread:1. "m1" is the
    // entire list, and "l" tells the client that it has ended.
    if (payload == "qC") {
        return "QC1";
    }
    if (payload == "qfThreadInfo") {
        return "m1";
    }
    if (payload == "qsThreadInfo") {
        return "l";
    }
    if (payload == "qSymbol::") {
        // OK ends the symbol exchange: this side has no symbols to look up.
        return "OK";
    }
    constexpr std::string_view kXfer = "qXfer:features:read:";
    if (payload.rfind(kXfer, 0) == 0) {
        std::string_view rest = payload.substr(kXfer.size());
        std::size_t colon = rest.find(':');
        if (colon == std::string_view::npos) {
            return "E01";
        }
        std::uint32_t offset = 0;
        std::uint32_t length = 0;
        // In "target.xml:0,100" the annex comes before the colon; offset and length follow it in
        // hexadecimal, so 100 asks for 256 bytes.
        if (!parseRange(rest.substr(colon + 1), offset, length, nullptr)) {
            return "E01";
        }
        if (rest.substr(0, colon) != "target.xml") {
            return "E00";  // no such annex
        }
        // This also guards the substr below, which throws for an offset beyond the end.
        if (offset >= kTargetXml.size()) {
            return "l";
        }
        // The reply's data is escaped when framed: half a packet of it fits.
        std::uint32_t room = std::min<std::uint32_t>(length, kMaxPayload / 2);
        std::string_view chunk = kTargetXml.substr(offset, room);
        // "m" makes the client ask again from the next offset; "l" marks the piece that reaches
        // the end of the text.
        bool last = offset + chunk.size() >= kTargetXml.size();
        return (last ? "l" : "m") + std::string(chunk);
    }
    return "";
}

}  // namespace emu::gdb
