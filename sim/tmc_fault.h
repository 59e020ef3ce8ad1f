// A fault of one simulated TMC2209 driver, as a simulator option gives it.
#pragma once

#include <string>

enum class SimTmcFaultKind { BadCrc, WrongMaster, ShortReply, NoReply, IfcntStuck, IfcntNearWrap };

// The driver on UART `pin` with UART `address`; the reply faults hit the next
// `count` read replies (0: every one).
struct SimTmcFault {
    std::string pin;
    int address = 0;
    SimTmcFaultKind kind = SimTmcFaultKind::BadCrc;
    int count = 0;
};

// "PIN,ADDRESS,KIND[,COUNT]" with KIND one of bad-crc, wrong-master,
// short-reply, no-reply, ifcnt-stuck, ifcnt-near-wrap; false when malformed.
bool parse_sim_tmc_fault(const std::string& text, SimTmcFault* fault);
