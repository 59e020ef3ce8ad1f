// Until the step generation is built: step queues hold no steps, and the
// group keeps what it was built with and flushes its members in order.
#include "motion/steps/stepcompress.h"

#include "mcu/link/commandqueue.h"

#include <vector>

struct stepcompress {
    uint32_t oid;
    int flush_error;
};

// The link and the member queues are borrowed and must stay alive while the group uses them; the
// command queue is its own.
struct stepcompress_sync {
    linkqueue* link;
    std::vector<stepcompress*> queues;
    commandqueue* queue;
    int move_count;
    double time_offset;
    double mcu_freq;
};

stepcompress* stepcompress_alloc(uint32_t oid)
{
    return new stepcompress{oid, 0};
}

void stepcompress_free(stepcompress* queue)
{
    delete queue;
}

void stepcompress_stand_in_fail_flush(stepcompress* queue, int error)
{
    queue->flush_error = error;
}

stepcompress_sync* stepcompress_sync_alloc(linkqueue* link, stepcompress** queues, int count, int move_count)
{
    // The time offset and frequency stay 0 until stepcompress_sync_set_time is called.
    auto* group = new stepcompress_sync{link, {}, commandqueue_alloc(), move_count, 0.0, 0.0};
    // A null array or a count of 0 or less gives a group without members, whose flush returns 0.
    if (queues != nullptr && count > 0)
        group->queues.assign(queues, queues + count);
    return group;
}

void stepcompress_sync_free(stepcompress_sync* group)
{
    // The test is needed because group->queue is read before the delete.
    if (group == nullptr)
        return;
    commandqueue_free(group->queue);
    delete group;
}

int stepcompress_sync_flush(stepcompress_sync* group, uint64_t /*move_clock*/)
{
    // Stops at the first failing member: with errors 0, 5 and 7 it returns 5 and never looks at
    // the third. The error is not cleared, so the next flush returns it again.
    for (stepcompress* queue : group->queues) {
        if (queue->flush_error != 0)
            return queue->flush_error;
    }
    return 0;
}

void stepcompress_sync_set_time(stepcompress_sync* group, double time_offset, double mcu_freq)
{
    group->time_offset = time_offset;
    group->mcu_freq = mcu_freq;
}

int stepcompress_sync_move_count(const stepcompress_sync* group)
{
    return group->move_count;
}

int stepcompress_sync_queue_count(const stepcompress_sync* group)
{
    return static_cast<int>(group->queues.size());
}

void stepcompress_sync_get_time(const stepcompress_sync* group, double* time_offset, double* mcu_freq)
{
    *time_offset = group->time_offset;
    *mcu_freq = group->mcu_freq;
}
