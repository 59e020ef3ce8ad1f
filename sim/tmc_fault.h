// A fault of one simulated TMC2209 driver, as a simulator option gives it.
#pragma once

#include <string>

// How much later than its bits allow a late reply's answer comes (s): longer
// than the host waits for one.
constexpr double SIM_TMC_LATE_REPLY = 0.3;

enum class SimTmcFaultKind { BadCrc, WrongMaster, ShortReply, NoReply, EmptyReply, IfcntStuck, IfcntNearWrap, LateReply };

// The driver on UART `pin` with UART `address`; the reply faults hit the next
// `count` read replies (0: every one), the late reply the next `count`
// answers to reads and writes alike (each comes SIM_TMC_LATE_REPLY late).
struct SimTmcFault {
    std::string pin;
    int address = 0;
    SimTmcFaultKind kind = SimTmcFaultKind::BadCrc;
    int count = 0;
};

// "PIN,ADDRESS,KIND[,COUNT]" with KIND one of bad-crc, wrong-master,
// short-reply, no-reply, empty-reply, ifcnt-stuck, ifcnt-near-wrap,
// late-reply; false when malformed. no-reply leaves a read unanswered;
// empty-reply is what a firmware does that hears no driver on the wire: an
// "86" without data, to reads and writes alike (the write is not taken),
// sent at once, while the block of the request is being run.
bool parse_sim_tmc_fault(const std::string& text, SimTmcFault* fault);
