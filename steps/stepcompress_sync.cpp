/*
 * Merges the message lists of several step compressors into one batch in order of required clock,
 * and gives each message the clock from which a move slot is free. stepcompress_sync_flush() has
 * stepcompress_sync_collect() fill the batch and passes it to the link queue. Collecting first
 * lets the compressors produce messages up to a clock, then takes the earliest one again and
 * again. The heap of slot clocks lasts between calls, so slots taken by earlier commands hold back
 * later ones.
 */
#include "mcu/link/commandqueue.h"
#include "mcu/link/linkqueue.h"
#include "steps/stepcompress.h"
#include "steps/stepcompress_internal.h"

#include <cstdlib>
#include <cstring>

struct stepcompress_sync {
    linkqueue* link;
    commandqueue* command_queue;
    // The group's own copy of the array; the compressors themselves are not freed with the group.
    stepcompress** compressors;
    int compressor_count;
    // Min-heap of the clocks at which the MCU's move slots become free.
    uint64_t* slot_clocks;
    int slot_count;
    const char* last_error;
    double time_offset;
    double clock_freq;
};

namespace {

// Puts `clock` in place of the heap's smallest clock; of two equal children
// the second moves up.
void replace_smallest(uint64_t* heap, int count, uint64_t clock)
{
    // The new clock sinks from the root for as long as a child is smaller. With {100, 250, 180}
    // and clock 300, 180 moves to the root and 300 takes its place: {180, 250, 300}.
    int pos = 0;
    for (;;) {
        int child = pos * 2 + 1;
        if (child >= count)
            break;
        if (child + 1 < count && heap[child + 1] <= heap[child])
            ++child;
        if (heap[child] >= clock)
            break;
        heap[pos] = heap[child];
        pos = child;
    }
    heap[pos] = clock;
}

// The compressor whose first message has the smallest required clock (the
// earliest in the array on a tie); null when every list is empty.
stepcompress* next_in_clock_order(stepcompress_sync* group)
{
    stepcompress* found = nullptr;
    uint64_t found_clock = 0;
    for (int i = 0; i < group->compressor_count; ++i) {
        stepcompress* sc = group->compressors[i];
        if (list_empty(&sc->messages))
            continue;
        // Only the front of each list is compared, so the merged order relies on each list being
        // in clock order itself.
        uint64_t clock = linkmsg_of(list_first(&sc->messages))->required_clock;
        if (found == nullptr || clock < found_clock) {
            found = sc;
            found_clock = clock;
        }
    }
    return found;
}

int fail(stepcompress_sync* group, stepcompress* sc, int ret)
{
    // The text is borrowed, not copied, so it is readable only while the compressor exists.
    group->last_error = sc->error_text;
    return ret;
}

}  // namespace

stepcompress_sync* stepcompress_sync_alloc(linkqueue* link, stepcompress** compressors, int count, int move_count)
{
    auto* group = static_cast<stepcompress_sync*>(std::calloc(1, sizeof(stepcompress_sync)));
    if (group == nullptr)
        std::abort();
    group->link = link;
    group->command_queue = commandqueue_alloc();
    group->compressor_count = count > 0 && compressors != nullptr ? count : 0;
    // Asks for at least one element, because calloc may return null for a size of zero and the
    // check below would then abort.
    group->compressors = static_cast<stepcompress**>(std::calloc(
        static_cast<size_t>(group->compressor_count > 0 ? group->compressor_count : 1), sizeof(stepcompress*)));
    if (group->compressor_count > 0)
        std::memcpy(group->compressors, compressors,
                    static_cast<size_t>(group->compressor_count) * sizeof(stepcompress*));
    // An MCU with no free move slot could never take a step command; one slot
    // keeps the heap well-formed and the commands in order.
    group->slot_count = move_count > 0 ? move_count : 1;
    // All zeros is a valid heap: every slot is free from clock 0.
    group->slot_clocks = static_cast<uint64_t*>(std::calloc(static_cast<size_t>(group->slot_count), sizeof(uint64_t)));
    group->last_error = "";
    if (group->compressors == nullptr || group->slot_clocks == nullptr)
        std::abort();
    return group;
}

void stepcompress_sync_free(stepcompress_sync* group)
{
    if (group == nullptr)
        return;
    std::free(group->compressors);
    std::free(group->slot_clocks);
    commandqueue_free(group->command_queue);
    std::free(group);
}

void stepcompress_sync_set_time(stepcompress_sync* group, double time_offset, double mcu_freq)
{
    group->time_offset = time_offset;
    group->clock_freq = mcu_freq;
    for (int i = 0; i < group->compressor_count; ++i) {
        stepcompress* sc = group->compressors[i];
        sc->time_offset = time_offset;
        sc->clock_freq = mcu_freq;
        stepcompress_update_step_time(sc);
        stepcompress_expire_history(sc);
    }
}

int stepcompress_sync_collect(stepcompress_sync* group, uint64_t move_clock, list_head* batch)
{
    group->last_error = "";
    for (int i = 0; i < group->compressor_count; ++i) {
        stepcompress* sc = group->compressors[i];
        if (sc->pending_clock != 0 && sc->pending_clock <= move_clock) {
            int ret = stepcompress_write_pending(sc);
            if (ret != 0)
                return fail(group, sc, ret);
        }
        if (stepcompress_has_waiting(sc)) {
            int ret = stepcompress_flush(sc, move_clock);
            // A failure returns before any message has moved to the batch, so what was already
            // produced stays in the compressors' lists.
            if (ret != 0)
                return fail(group, sc, ret);
        }
    }
    // The loop ends at the first step command past move_clock; messages ordered behind it wait
    // too, which keeps the order.
    for (;;) {
        stepcompress* sc = next_in_clock_order(group);
        if (sc == nullptr)
            break;
        linkmsg* message = linkmsg_of(list_first(&sc->messages));
        // Up to here earliest_clock is 0 for a message that takes no slot, otherwise the clock at
        // which its slot is free again. Both branches overwrite it with the smallest slot clock,
        // but only a step command changes the heap.
        if (message->earliest_clock != 0) {
            // A step command takes a move slot: it may go once one is free.
            if (message->required_clock > move_clock)
                break;
            uint64_t free_at = group->slot_clocks[0];
            replace_smallest(group->slot_clocks, group->slot_count, message->earliest_clock);
            message->earliest_clock = free_at;
        } else {
            message->earliest_clock = group->slot_clocks[0];
        }
        list_del(&message->node);
        list_add_tail(&message->node, batch);
    }
    return 0;
}

int stepcompress_sync_flush(stepcompress_sync* group, uint64_t move_clock)
{
    list_head batch;
    list_init(&batch);
    int ret = stepcompress_sync_collect(group, move_clock, &batch);
    // The list head lives on this stack frame, so the messages must be handed on or freed before
    // returning.
    if (!list_empty(&batch)) {
        if (group->link != nullptr)
            linkqueue_send_batch(group->link, group->command_queue, &batch);
        else
            linkmsg_free_list(&batch);
    }
    return ret;
}

const char* stepcompress_sync_last_error(const stepcompress_sync* group)
{
    return group->last_error;
}

int stepcompress_sync_move_count(const stepcompress_sync* group)
{
    return group->slot_count;
}

int stepcompress_sync_queue_count(const stepcompress_sync* group)
{
    return group->compressor_count;
}

void stepcompress_sync_get_time(const stepcompress_sync* group, double* time_offset, double* mcu_freq)
{
    *time_offset = group->time_offset;
    *mcu_freq = group->clock_freq;
}
