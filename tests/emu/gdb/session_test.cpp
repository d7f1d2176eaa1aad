// SPDX-License-Identifier: Apache-2.0
// Command handling against a fake target: every command, the stop replies,
// acknowledgements, interruption, and a table of broken and hostile packets.
#include "gdb/session.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "fakes.h"

namespace emu::gdb {
namespace {

using testing_fakes::FakeChannel;
using testing_fakes::FakeTarget;

// The session is built on references to the two fakes, so they must be declared before it: members
// are constructed in order of declaration and destroyed in reverse. Each test gets a new set, so
// no breakpoint, register or stop carries over from another.
class SessionTest : public testing::Test {
protected:
    FakeTarget target;
    FakeChannel channel;
    Session session{target, channel};

    std::string reply(const std::string &payload) { return session.handle(payload).value_or("<none>"); }
};

struct Exchange {
    const char *name;
    std::string request;
    std::string reply;
};

// Failure messages name the case, not the bytes of the struct.
void PrintTo(const Exchange &c, std::ostream *os) { *os << c.name; }

class Commands : public SessionTest, public testing::WithParamInterface<Exchange> {};

TEST_P(Commands, AnswerAsTheProtocolSays) { EXPECT_EQ(reply(GetParam().request), GetParam().reply); }

// The 'g' reply expected from an untouched target, where the register at index i holds 0x01020300
// + i. So the pc, index 15, reads 0102030f, and the cpsr, which follows it, reads 01020310.
std::string allRegisters()
{
    std::string s;
    for (int i = 0; i < kRegisterCount; i++) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%08x", 0x01020300U + static_cast<unsigned>(i));
        s += buf;
    }
    return s;
}

// Three errors recur in the table: E01 for a packet that does not parse, E02 for a range or kind
// outside the limits, E03 for what the target itself refuses. The longest memory read is 0x2000
// bytes, whose hex fills the advertised PacketSize of 0x4000; one byte more is E02, while 0x2000
// itself gets as far as the target. In the fake's memory a byte holds the low byte of its address,
// so m1004,4 gives 04050607, and 0x10ff is the last address that can be read there.
INSTANTIATE_TEST_SUITE_P(
    Table, Commands,
    testing::Values(
        // Stop reason at the start: halted.
        Exchange{"stop_reason", "?", "S05"},
        Exchange{"supported", "qSupported:multiprocess+;swbreak+;hwbreak+",
                 "PacketSize=4000;qXfer:features:read+;swbreak+;hwbreak+;QStartNoAckMode+"},
        Exchange{"no_ack_mode", "QStartNoAckMode", "OK"}, Exchange{"attached", "qAttached", "1"},
        Exchange{"current_thread", "qC", "QC1"}, Exchange{"thread_list", "qfThreadInfo", "m1"},
        Exchange{"thread_list_end", "qsThreadInfo", "l"}, Exchange{"symbols", "qSymbol::", "OK"},
        Exchange{"set_thread_g", "Hg0", "OK"}, Exchange{"set_thread_c", "Hc-1", "OK"},
        Exchange{"thread_alive", "T1", "OK"}, Exchange{"vcont_query", "vCont?", "vCont;c;C;s;S"},
        Exchange{"must_reply_empty", "vMustReplyEmpty", ""}, Exchange{"unknown_query", "qTStatus", ""},
        Exchange{"unknown_command", "J123", ""}, Exchange{"extended_mode_refused", "!", ""},
        Exchange{"empty_packet", "", ""},
        // Registers: big-endian hex, r0-r15 then cpsr.
        Exchange{"all_registers", "g", allRegisters()}, Exchange{"g_with_arguments", "g00", "E01"},
        Exchange{"register_pc", "pf", "0102030f"}, Exchange{"register_cpsr_is_25", "p19", "01020310"},
        Exchange{"register_without_number", "p", "E01"}, Exchange{"register_between", "p10", "E01"},
        Exchange{"register_not_hex", "pzz", "E01"}, Exchange{"register_number_too_long", "p123456789", "E01"},
        Exchange{"write_register", "P0=deadbeef", "OK"}, Exchange{"write_register_short_value", "P0=beef", "E01"},
        Exchange{"write_register_bad_value", "P0=deadbeeg", "E01"}, Exchange{"write_register_no_value", "P0", "E01"},
        Exchange{"write_unknown_register", "P1a=00000000", "E01"},
        Exchange{"write_all_registers_short", "G0011", "E01"},
        Exchange{"write_all_registers_not_hex", "G" + std::string(kRegisterCount * 8, 'x'), "E01"},
        // Memory.
        Exchange{"read_memory", "m1004,4", "04050607"}, Exchange{"read_memory_upper_hex", "m10FC,4", "fcfdfeff"},
        Exchange{"read_memory_zero_length", "m1000,0", "E02"}, Exchange{"read_memory_no_length", "m1000", "E01"},
        Exchange{"read_memory_no_address", "m,4", "E01"}, Exchange{"read_memory_trailing_junk", "m1000,4x", "E01"},
        Exchange{"read_memory_address_too_long", "m123456789,1", "E01"},
        Exchange{"read_memory_wraps", "mfffffffe,4", "E02"}, Exchange{"read_memory_too_long", "m1000,100000", "E02"},
        Exchange{"read_memory_one_past_the_longest", "m1000,2001", "E02"},
        Exchange{"read_memory_longest_goes_to_the_target", "m1000,2000", "E03"},
        Exchange{"read_memory_unmapped", "m5000,4", "E03"}, Exchange{"read_memory_partly_mapped", "m10fe,4", "E03"},
        Exchange{"write_memory_odd_hex", "M1000,2:abc", "E01"},
        Exchange{"write_memory_length_mismatch", "M1000,3:abcd", "E01"},
        Exchange{"write_memory_not_hex", "M1000,2:zzzz", "E01"}, Exchange{"write_memory_no_data", "M1000,2", "E01"},
        Exchange{"write_memory_unmapped", "M9000,1:00", "E03"}, Exchange{"binary_write_probe", "X1000,0:", "OK"},
        Exchange{"binary_write_lone_escape", "X1000,1:}", "E01"},
        Exchange{"binary_write_length_mismatch", "X1000,2:a", "E01"},
        Exchange{"binary_write_unmapped", "X0,1:a", "E03"},
        // Breakpoints and watchpoints.
        Exchange{"breakpoint", "Z0,1000,2", "OK"}, Exchange{"hardware_breakpoint", "Z1,1000,4", "OK"},
        Exchange{"breakpoint_bad_kind", "Z0,1000,5", "E02"}, Exchange{"breakpoint_no_kind", "Z0,1000", "E01"},
        Exchange{"breakpoint_with_condition", "Z0,1000,2;X2,0a01", "E01"},
        Exchange{"breakpoint_type_not_hex", "Zg,1000,2", "E01"}, Exchange{"breakpoint_no_comma", "Z01000,2", "E01"},
        Exchange{"unknown_breakpoint_type", "Z5,1000,2", ""}, Exchange{"watchpoint", "Z2,1010,4", "OK"},
        Exchange{"watchpoint_empty", "Z2,1010,0", "E02"}, Exchange{"watchpoint_wraps", "Z3,ffffffff,4", "E02"},
        Exchange{"remove_absent_breakpoint", "z0,1000,2", "OK"},
        // Resuming with broken arguments.
        Exchange{"continue_bad_address", "cxyz", "E01"}, Exchange{"continue_signal_not_hex", "Cxx", "E01"},
        Exchange{"vcont_unknown_action", "vCont;x", "E01"}, Exchange{"vcont_bad_signal", "vCont;Cxx", "E01"},
        // The target description.
        Exchange{"features_other_annex", "qXfer:features:read:arm-core.xml:0,100", "E00"},
        Exchange{"features_no_range", "qXfer:features:read:target.xml", "E01"},
        Exchange{"features_bad_range", "qXfer:features:read:target.xml:0", "E01"},
        Exchange{"features_past_the_end", "qXfer:features:read:target.xml:ffff,100", "l"}),
    [](const testing::TestParamInfo<Exchange> &p) { return std::string(p.param.name); });

TEST_F(SessionTest, RegisterAndMemoryWritesReachTheTarget)
{
    // Register number 0x19 is 25, the number the protocol gives the cpsr, while the target keeps
    // it at kCpsrIndex. The numbers between the pc and 25 name no register here.
    EXPECT_EQ(reply("P19=600001f3"), "OK");
    EXPECT_EQ(target.regs[kCpsrIndex], 0x600001F3U);
    std::string g;
    for (int i = 0; i < kRegisterCount; i++) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%08x", 0xA0000000U + static_cast<unsigned>(i));
        g += buf;
    }
    EXPECT_EQ(reply("G" + g), "OK");
    EXPECT_EQ(target.regs[15], 0xA000000FU);
    EXPECT_EQ(reply("g"), g);

    EXPECT_EQ(reply("M1002,3:a1b2c3"), "OK");
    // Reading one byte more on either side of the write shows that the neighbours, 01 and 05, kept
    // their values.
    EXPECT_EQ(reply("m1001,5"), "01a1b2c305");
    // Binary data with '#', '$', '}' and '*' escaped.
    EXPECT_EQ(reply(std::string("X1010,4:}\x03}\x04}]}\x0a")), "OK");
    // The length in the X packet counts the bytes after unescaping: eight bytes were sent for
    // these four.
    EXPECT_EQ(reply("m1010,4"), "23247d2a");
}

// A value the target cannot hold is refused with E03 and changes nothing:
// a 'G' packet writes every register or none.
TEST_F(SessionTest, ARegisterValueTheTargetCannotHoldIsRefusedAndChangesNothing)
{
    // A copy of all registers, put back after the single-register writes and compared again after
    // the refused 'G'.
    const Registers before = target.regs;
    EXPECT_EQ(reply("P19=00000010"), "OK");
    EXPECT_EQ(reply("P19=00000000"), "E03");
    EXPECT_EQ(target.regs[kCpsrIndex], 0x10U);
    target.regs = before;
    std::string g(kRegisterCount * 8, 'a');
    // The cpsr is the last register in the packet, eight hex digits for each one before it. A
    // server that wrote the registers one by one would have changed the others before it met the
    // bad value. With ffffffe0 the low five bits, the processor mode, are zero and the value is
    // refused; with ffffffff they are 0x1f and it is accepted.
    g.replace(kCpsrIndex * 8, 8, "ffffffe0");
    EXPECT_EQ(reply("G" + g), "E03");
    EXPECT_EQ(target.regs, before);
    g.replace(kCpsrIndex * 8, 8, "ffffffff");
    EXPECT_EQ(reply("G" + g), "OK");
    EXPECT_EQ(target.regs[0], 0xAAAAAAAAU);
}

TEST_F(SessionTest, TargetDescriptionReadInChunksIsBigEndianArmCore)
{
    std::string xml;
    // The offset advances by the length asked for, so the chunks join without gap or overlap. A
    // reply starts with 'm' when more follows and with 'l' when it holds the end.
    for (std::uint32_t offset = 0;; offset += 0x40) {
        char req[64];
        std::snprintf(req, sizeof req, "qXfer:features:read:target.xml:%x,40", offset);
        std::string r = reply(req);
        ASSERT_FALSE(r.empty());
        ASSERT_TRUE(r[0] == 'm' || r[0] == 'l') << r;
        // At most the marker and 0x40 bytes of text.
        ASSERT_LE(r.size(), 0x41U);
        xml += r.substr(1);
        if (r[0] == 'l') {
            break;
        }
        // Ends the loop with a failure if the server never answers with 'l'.
        ASSERT_LT(offset, 0x10000U);
    }
    // One read large enough for the whole text must give the same as the joined chunks, which
    // checks the offset arithmetic.
    EXPECT_EQ(reply("qXfer:features:read:target.xml:0,ffb"), "l" + xml);
    EXPECT_NE(xml.find("<architecture>arm</architecture>"), std::string::npos);
    EXPECT_NE(xml.find("<feature name=\"org.gnu.gdb.arm.core\">"), std::string::npos);
    EXPECT_NE(xml.find("<reg name=\"pc\" bitsize=\"32\" type=\"code_ptr\""), std::string::npos);
    EXPECT_NE(xml.find("<reg name=\"cpsr\" bitsize=\"32\" regnum=\"25\""), std::string::npos);
    EXPECT_NE(xml.find("<reg name=\"r0\" bitsize=\"32\" regnum=\"0\""), std::string::npos);
    // Sixteen core registers and cpsr, as many as the 'g' packet holds.
    std::size_t regs = 0;
    // The search restarts one character after the last match, so each element is counted once.
    for (std::size_t at = xml.find("<reg "); at != std::string::npos; at = xml.find("<reg ", at + 1)) {
        regs++;
    }
    EXPECT_EQ(regs, static_cast<std::size_t>(kRegisterCount));
}

// Inserting what is already there and removing what is absent both answer OK without a call to the
// target, as a client may repeat these packets. Breakpoints and watchpoints have separate limits,
// and going over either gives E04.
TEST_F(SessionTest, BreakpointsReachTheTargetOnceAndAreBounded)
{
    EXPECT_EQ(reply("Z0,1000,2"), "OK");
    EXPECT_EQ(reply("Z0,1000,2"), "OK");  // already there
    EXPECT_EQ(reply("Z2,1020,4"), "OK");
    EXPECT_EQ(reply("Z4,1030,1"), "OK");
    EXPECT_EQ(reply("z0,1000,2"), "OK");
    EXPECT_EQ(reply("z0,1000,2"), "OK");  // gone already
    using C = std::tuple<BreakKind, std::uint32_t, std::uint32_t, bool>;
    // Six requests, but four calls: the second insertion and the second removal of the breakpoint
    // at 0x1000 do not appear.
    EXPECT_EQ(target.breakCalls, (std::vector<C>{{BreakKind::Software, 0x1000, 2, true},
                                                 {BreakKind::Write, 0x1020, 4, true},
                                                 {BreakKind::Access, 0x1030, 1, true},
                                                 {BreakKind::Software, 0x1000, 2, false}}));
    // The breakpoint above was removed, so the full number fits. The addresses are decimal digits
    // that the server reads as hex ("2010" is 0x2010); they stay distinct, which is what counts
    // here, as a duplicate would take no room.
    for (std::size_t i = 0; i < kMaxBreakpoints; i++) {
        EXPECT_EQ(reply("Z0," + std::to_string(2000 + 2 * i) + ",2"), "OK");
    }
    // A hardware breakpoint is refused too, since it shares the limit with the software ones.
    EXPECT_EQ(reply("Z1,9000,2"), "E04");
    // Starts at 2 because the watchpoints at 0x1020 and 0x1030 are still set and count toward the
    // limit, whatever their kind.
    for (std::size_t i = 2; i < kMaxWatchpoints; i++) {
        EXPECT_EQ(reply("Z3," + std::to_string(4000 + 4 * i) + ",4"), "OK");
    }
    EXPECT_EQ(reply("Z2,9000,4"), "E04");
    EXPECT_EQ(reply("z2,1020,4"), "OK");
    EXPECT_EQ(reply("Z2,9000,4"), "OK");  // room again
}

struct StopCase {
    const char *name;
    std::string inserted;  // qSupported and Z packets, separated by spaces
    Stop stop;
    std::string reply;
};

void PrintTo(const StopCase &c, std::ostream *os) { *os << c.name; }

class StopReplies : public SessionTest, public testing::WithParamInterface<StopCase> {};

TEST_P(StopReplies, NameTheReason)
{
    const StopCase &c = GetParam();
    // The pc at the stop. A breakpoint stop is matched against the inserted breakpoints by this
    // address, so Z0,1000,2 names the reason and Z0,1004,2 does not.
    target.regs[15] = 0x1000;
    std::size_t from = 0;
    while (from < c.inserted.size()) {
        std::size_t end = c.inserted.find(' ', from);
        // For the last packet find gives npos, and the huge length that results is cut by substr
        // at the end of the string.
        std::string z = c.inserted.substr(from, end - from);
        // The reply to qSupported is the list of features and not OK, so it is not checked. It has
        // to come before the stop, as the session remembers from it which breakpoint reasons the
        // client understands.
        if (z.rfind("qSupported", 0) == 0) {
            reply(z);
        } else {
            ASSERT_EQ(reply(z), "OK") << z;
        }
        from = end == std::string::npos ? c.inserted.size() : end + 1;
    }
    // The fake target returns this stop from the next resume.
    target.stops.push_back(c.stop);
    EXPECT_EQ(reply("c"), c.reply);
    EXPECT_EQ(reply("?"), c.reply) << "the last stop is the stop reason";
}

// A watchpoint stop carries the address that was accessed and whether the access was a write.
Stop watchStop(std::uint32_t address, bool write)
{
    Stop s{Stop::Kind::Watchpoint};
    s.dataAddress = address;
    s.write = write;
    return s;
}

// The breakpoint reasons go only to a client that announced them; others get a plain T05. A
// watchpoint reply gives the accessed address and not the start of the range: 0x2002 for a
// watchpoint on 0x2000 to 0x2003. Where a write watchpoint and an access watchpoint cover the same
// address, a write is reported as "watch", even though the access one was inserted first.
INSTANTIATE_TEST_SUITE_P(
    Table, StopReplies,
    testing::Values(StopCase{"software_breakpoint", "qSupported:swbreak+;hwbreak+ Z0,1000,2",
                             Stop{Stop::Kind::Breakpoint}, "T05swbreak:;thread:1;"},
                    StopCase{"hardware_breakpoint", "qSupported:swbreak+;hwbreak+ Z1,1000,2",
                             Stop{Stop::Kind::Breakpoint}, "T05hwbreak:;thread:1;"},
                    StopCase{"breakpoint_elsewhere", "qSupported:swbreak+;hwbreak+ Z0,1004,2",
                             Stop{Stop::Kind::Breakpoint}, "T05thread:1;"},
                    StopCase{"client_without_swbreak", "qSupported:hwbreak+ Z0,1000,2", Stop{Stop::Kind::Breakpoint},
                             "T05thread:1;"},
                    StopCase{"client_without_hwbreak", "qSupported:swbreak+ Z1,1000,2", Stop{Stop::Kind::Breakpoint},
                             "T05thread:1;"},
                    StopCase{"write_watchpoint", "Z2,2000,4", watchStop(0x2002, true), "T05watch:00002002;thread:1;"},
                    StopCase{"read_watchpoint", "Z3,2000,4", watchStop(0x2000, false), "T05rwatch:00002000;thread:1;"},
                    StopCase{"access_watchpoint", "Z4,2000,4", watchStop(0x2003, true), "T05awatch:00002003;thread:1;"},
                    StopCase{"write_beside_access", "Z4,2000,4 Z2,2000,4", watchStop(0x2000, true),
                             "T05watch:00002000;thread:1;"},
                    StopCase{"step", "", Stop{Stop::Kind::Step}, "T05thread:1;"},
                    StopCase{"exited", "", Stop{Stop::Kind::Exited, 0, false, 0, 3}, "W03"}),
    [](const testing::TestParamInfo<StopCase> &p) { return std::string(p.param.name); });

TEST_F(SessionTest, ResumeCommandsStepOrContinue)
{
    EXPECT_EQ(reply("s"), "T05thread:1;");
    EXPECT_EQ(reply("c"), "T05thread:1;");
    EXPECT_EQ(reply("vCont;s:1"), "T05thread:1;");
    // The first action that fits the thread counts, so this steps and the "c" for other threads
    // has no effect.
    EXPECT_EQ(reply("vCont;s:1;c"), "T05thread:1;");
    EXPECT_EQ(reply("vCont;c"), "T05thread:1;");
    EXPECT_EQ(reply("vCont;C05:1"), "T05thread:1;");
    EXPECT_EQ(reply("S05"), "T05thread:1;");
    // The number after C or S is a signal and the optional address after ';' becomes the new pc.
    // With a plain 'c' the address follows directly, as in c1010 below.
    EXPECT_EQ(reply("C05;1008"), "T05thread:1;");
    EXPECT_EQ(target.regs[15], 0x1008U);
    EXPECT_EQ(reply("c1010"), "T05thread:1;");
    EXPECT_EQ(target.regs[15], 0x1010U);
    // One entry for each resume above, in order; true is a step and false a continue.
    EXPECT_EQ(target.resumes, (std::vector<bool>{true, false, true, true, false, false, true, false, false}));
}

// The message goes out at once as an 'O' packet, text in hex with a newline added, while the stop
// reply is the return value. So the channel holds just the message here. Signal 11 is 0b in the
// reply.
TEST_F(SessionTest, FaultIsShownToTheClientThenReportedAsASignal)
{
    Stop fault{Stop::Kind::Fault};
    fault.signal = 11;
    fault.message = "bms-emu: unmapped read";
    target.stops.push_back(fault);
    EXPECT_EQ(reply("c"), "T0bthread:1;");
    EXPECT_EQ(channel.output, framePacket("O" + toHex("bms-emu: unmapped read\n")));
}

TEST_F(SessionTest, InterruptByteWhileRunningStopsTheTarget)
{
    target.stops.push_back(Stop{Stop::Kind::Interrupted});
    // Each string is what one read of the channel gives. The target must go on through empty reads
    // and the acknowledgement and stop at the 0x03 byte.
    channel.input = {"", "", "+", "\x03"};  // nothing, nothing, an acknowledgement, the interrupt
    EXPECT_EQ(reply("c"), "T02thread:1;");
    EXPECT_TRUE(target.interruptSeen);
    EXPECT_TRUE(channel.input.empty());
}

// An interrupt read with the resuming packet (a client that sent it soon
// after, while the server was busy) stops that run.
TEST_F(SessionTest, InterruptReadWithTheResumingPacketStopsThatRun)
{
    target.stops.push_back(Stop{Stop::Kind::Interrupted});
    // Both arrive in a single read, so the interrupt is already decoded when the run starts and
    // must not be dropped as one sent to a halted target. With no input left afterwards, serve()
    // ends as disconnected.
    channel.input = {framePacket("c") + "\x03"};
    EXPECT_EQ(session.serve(), Session::End::Disconnected);
    EXPECT_TRUE(target.interruptSeen);
    EXPECT_EQ(channel.output, "+" + framePacket("T02thread:1;"));
}

// A client that floods the link while the target runs: what it sends is
// kept only up to a few packets, then served once the target has stopped.
TEST_F(SessionTest, InputWhileRunningIsBounded)
{
    target.stops.push_back(Stop{Stop::Kind::Interrupted});
    // The acknowledgements take none of the room kept for packets: the full
    // kMaxPendingWhileRunning of them are still answered after 100000 '+'. The packets beyond that
    // number are dropped, yet the interrupt in the next read is still seen.
    std::string flood(100000, '+');
    for (int i = 0; i < 100; i++) {
        flood += "$?#3f";
    }
    channel.input = {flood, "\x03"};
    // This resume bypasses the framing, so it leaves nothing in the channel's output; the text
    // compared below comes from serve() alone.
    EXPECT_EQ(reply("c"), "T02thread:1;");
    EXPECT_EQ(session.serve(), Session::End::Disconnected);
    // Each kept '?' is acknowledged and answered with the last stop, the interrupt.
    std::string one = "+" + framePacket("T02thread:1;");
    std::string expected;
    for (std::size_t i = 0; i < kMaxPendingWhileRunning; i++) {
        expected += one;
    }
    EXPECT_EQ(channel.output, expected);
}

TEST_F(SessionTest, ClientGoneWhileRunningEndsTheSession)
{
    // The link ends while the target runs: the target is stopped and the
    // session is over.
    channel.closed = true;
    // The stop the fake gives once it is told to stop; the session must not send it on.
    target.stops.push_back(Stop{Stop::Kind::Interrupted});
    channel.input = {framePacket("c")};
    EXPECT_EQ(session.serve(), Session::End::Disconnected);
    EXPECT_EQ(channel.output, "+") << "no stop reply to a client that is gone";
    EXPECT_TRUE(target.interruptSeen);
}

// Whole exchanges through serve(): what the client sends, what it gets.
struct Transcript {
    const char *name;
    std::vector<std::string> input;
    std::string output;
    Session::End end;
};

void PrintTo(const Transcript &c, std::ostream *os) { *os << c.name; }

class Framing : public SessionTest, public testing::WithParamInterface<Transcript> {};

TEST_P(Framing, AcknowledgesAndRepliesAsTheProtocolSays)
{
    // Each chunk is one read, so a packet split over several chunks tests that the decoder's state
    // lasts between reads.
    for (const std::string &chunk : GetParam().input) {
        channel.input.push_back(chunk);
    }
    EXPECT_EQ(session.serve(), GetParam().end);
    EXPECT_EQ(channel.output, GetParam().output);
}

// One byte over the limit. It is refused for its length, whatever its checksum digits are.
const std::string kOverlong = "$" + std::string(kMaxPayload + 1, 'm') + "#00";

// The request for no-ack mode is itself still acknowledged; from then on there is no '+' or '-'.
// In that case the bad checksum gets no answer, the overlong packet gets E01 in place of '-', and
// a '-' from the client repeats nothing. Of the two ways to kill, 'k' has no reply and vKill
// answers OK before the session ends.
INSTANTIATE_TEST_SUITE_P(
    Table, Framing,
    testing::Values(
        Transcript{"ack_then_reply", {"$?#3f"}, "+$S05#b8", Session::End::Disconnected},
        Transcript{"packet_in_pieces", {"$", "?", "#3", "f"}, "+$S05#b8", Session::End::Disconnected},
        Transcript{"bad_checksum_is_refused", {"$?#00"}, "-", Session::End::Disconnected},
        Transcript{"nak_repeats_the_reply", {"$?#3f", "-", "+"}, "+$S05#b8$S05#b8", Session::End::Disconnected},
        Transcript{"interrupt_while_halted_is_ignored", {"\x03$?#3f"}, "+$S05#b8", Session::End::Disconnected},
        Transcript{"overlong_refused", {kOverlong, "$?#3f"}, "-+$S05#b8", Session::End::Disconnected},
        Transcript{"no_ack_mode",
                   {framePacket("QStartNoAckMode") + "+$?#3f$?#00" + kOverlong + "-"},
                   "+$OK#9a$S05#b8$E01#a6",
                   Session::End::Disconnected},
        Transcript{"detach", {"$D#44"}, "+$OK#9a", Session::End::Detached},
        Transcript{"kill_has_no_reply", {"$k#6b"}, "+", Session::End::Killed},
        Transcript{"vkill", {framePacket("vKill;1")}, "+$OK#9a", Session::End::Killed}),
    [](const testing::TestParamInfo<Transcript> &p) { return std::string(p.param.name); });

TEST_F(SessionTest, ExitIsReportedOnce)
{
    // The exit is sent by the session unasked, so no '+' comes before it. The second call must add
    // nothing to the output.
    session.exited(0);
    session.exited(0);
    EXPECT_EQ(channel.output, "$W00#b7");
    EXPECT_EQ(reply("c"), "W00") << "a resume after the end reports the end again";
    // The resume was answered by the session itself and never reached the target.
    EXPECT_TRUE(target.resumes.empty());
}

TEST_F(SessionTest, BrokenLinkEndsTheSession)
{
    channel.broken = true;
    channel.input = {"$?#3f"};
    EXPECT_EQ(session.serve(), Session::End::Disconnected);
}

// Random packets and random bytes: the session answers each packet with a
// well-formed reply and stays up; memory stays bounded (ASan build).
TEST_F(SessionTest, SurvivesRandomInput)
{
    // A fixed seed gives the same stream on each run, so a failure can be repeated.
    std::mt19937 rng(12345);
    // Mostly command letters, hex digits and separators, so that many payloads get past the first
    // character of a command; about one character in four is any byte at all.
    const std::string alphabet = "0123456789abcdefXZzmMgGpPqQvcsCSkD?:,;=$#}*+-\x03";
    // Without acknowledgements the output is replies alone, which the check at the end relies on.
    std::string stream = framePacket("QStartNoAckMode");
    for (int i = 0; i < 3000; i++) {
        std::string payload;
        std::size_t n = rng() % 40;
        for (std::size_t k = 0; k < n; k++) {
            payload += (rng() % 4 == 0) ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()];
        }
        // No kill or detach: they would end the session early.
        if (!payload.empty() && (payload[0] == 'k' || payload[0] == 'D' || payload.rfind("vKill", 0) == 0)) {
            // Only the first character changes, so the packet keeps its length and the rest of its
            // content.
            payload[0] = 'x';
        }
        // About one payload in eight goes in unframed. Its '$' and '#' are not escaped, so the
        // decoder also meets false starts and bad checksums.
        stream += (rng() % 8 == 0) ? payload : framePacket(payload);
    }
    channel.input = {stream};
    EXPECT_EQ(session.serve(), Session::End::Disconnected);
    // Every reply after the first acknowledgement is a framed packet with a
    // good checksum.
    std::vector<Event> events;
    PacketDecoder d;
    // Skips the single '+' that acknowledged QStartNoAckMode. Any later '+', '-' or damaged reply
    // would decode to an event of another kind and fail the loop below.
    d.feed(channel.output.substr(1), events);
    ASSERT_FALSE(events.empty());
    for (const Event &e : events) {
        EXPECT_EQ(e.kind, Event::Kind::Packet);
    }
}

}  // namespace
}  // namespace emu::gdb
