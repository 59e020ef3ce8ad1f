// Faults the simulator injects into the blocks it receives from the host, for
// tests of the link's recovery: every Nth block (counting the valid blocks
// that arrive in sequence, from the FIRSTth on) is dropped, corrupted or taken
// twice, every block the simulator sends can be held back for a while, and
// the first block of a printer restarted on the serial line can be answered
// with the acknowledgement of a stale sequence.
// Blocks behind a lost one are refused for their sequence anyway and do not
// count: counted, a retransmission of as many blocks as N (or a multiple) met
// the fault at its first block every time, and the link never recovered, as
// no real line does.
#pragma once

#include <cstdint>
#include <string>

struct FaultEvery {
    uint64_t every = 0;  // 0: never
    uint64_t first = 0;  // the first block hit (defaults to `every`)

    bool hits(uint64_t count) const
    {
        return every != 0 && count >= first && (count - first) % every == 0;
    }
};

struct FaultPlan {
    FaultEvery drop;
    FaultEvery corrupt;
    FaultEvery duplicate;
    double reply_delay = 0.0;  // seconds
    // After the host opened the serial line afresh, its first block is
    // dropped and answered with a pure acknowledgement of the sequence the
    // firmware expected this many blocks before (0: answered as any other).
    int stale_ack_blocks = 0;
};

// Parses "N" or "N:FIRST" (both at least 1).
bool parse_fault_every(const std::string& text, FaultEvery* fault);
