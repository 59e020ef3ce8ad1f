// Decoding what the step compression queued: the values of each message and
// the steps the MCU would make of a compressor's commands.
#pragma once

#include "mcu/link/link_list.h"
#include "mcu/link/linkmsg.h"
#include "mcu/link/wire_codec.h"
#include "steps/stepcompress.h"

#include <cstdint>
#include <vector>

constexpr int32_t STEP_MSGID = 17;
constexpr int32_t DIR_MSGID = 60;

struct DecodedMessage {
    std::vector<int32_t> values;
    uint64_t earliest_clock;
    uint64_t required_clock;
};

inline std::vector<int32_t> decode_values(const linkmsg* message)
{
    std::vector<int32_t> values;
    size_t pos = 0;
    int32_t v = 0;
    while (pos < static_cast<size_t>(message->len) && wire_get_int(message->data, message->len, &pos, &v))
        values.push_back(v);
    return values;
}

inline std::vector<DecodedMessage> decode_list(list_head* list)
{
    std::vector<DecodedMessage> out;
    for (list_node* n = list->root.next; n != &list->root; n = n->next) {
        linkmsg* m = linkmsg_of(n);
        out.push_back({decode_values(m), m->earliest_clock, m->required_clock});
    }
    return out;
}

// Takes every message off the list, decoded, and frees them.
inline std::vector<DecodedMessage> take_messages(list_head* list)
{
    std::vector<DecodedMessage> out = decode_list(list);
    linkmsg_free_list(list);
    return out;
}

struct DecodedStep {
    uint64_t clock;
    int dir;  // as sent on the wire
};

// What an MCU makes of one stepper's messages, from step clock `clock`.
struct StepReplay {
    uint64_t clock = 0;
    int dir = -1;
    std::vector<DecodedStep> steps;
    size_t commands = 0;

    void run(const std::vector<DecodedMessage>& messages)
    {
        for (const DecodedMessage& m : messages) {
            if (m.values.at(0) == DIR_MSGID) {
                dir = m.values.at(2);
            } else if (m.values.at(0) == STEP_MSGID) {
                ++commands;
                uint32_t interval = static_cast<uint32_t>(m.values.at(2));
                int count = static_cast<uint16_t>(m.values.at(3));
                int add = static_cast<int16_t>(m.values.at(4));
                if (count == 1 && m.required_clock != m.earliest_clock) {
                    // A far step: its 32-bit interval wraps; its clock is the one required.
                    clock = m.required_clock;
                    steps.push_back({clock, dir});
                    continue;
                }
                for (int k = 0; k < count; ++k) {
                    clock += interval;
                    steps.push_back({clock, dir});
                    interval += static_cast<uint32_t>(add);
                }
            }
        }
    }
};
