// Throughput of the link queue's sending side: step commands encoded, queued
// on the steppers' command queues and packed into framed blocks by the
// transmit event, as on a printer during a print. Reports blocks built per
// second and bytes on the wire per message. Besides, the cost of recovering
// from a lost block, in time and in bytes sent again.
#include "mcu/link/block_frame.h"
#include "mcu/link/linkqueue_internal.h"

#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// A print's mix of step commands for four steppers on a 200 MHz MCU:
// queue_step (id, interval, count, add), with now and then a direction change
// (id, direction) and a reset of the step clock (id, clock).
struct StepMix {
    uint32_t seed = 1;

    uint32_t next()
    {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    }

    linkmsg* message(int stepper, uint64_t clock)
    {
        uint32_t pick = next() % 100;
        linkmsg* encoded = nullptr;
        if (pick < 90) {
            uint32_t values[] = {17, static_cast<uint32_t>(stepper), 20000 + next() % 400000, 1 + next() % 300,
                                 static_cast<uint32_t>(static_cast<int32_t>(next() % 200) - 100)};
            encoded = linkmsg_encode(values, 5);
        } else if (pick < 97) {
            uint32_t values[] = {60, static_cast<uint32_t>(stepper), next() % 2};
            encoded = linkmsg_encode(values, 3);
        } else {
            uint32_t values[] = {25, static_cast<uint32_t>(stepper), static_cast<uint32_t>(clock)};
            encoded = linkmsg_encode(values, 3);
        }
        encoded->earliest_clock = clock;
        encoded->required_clock = clock + 200000000;
        return encoded;
    }
};

void BM_EncodeStepCommands(benchmark::State& state)
{
    StepMix mix;
    uint64_t bytes = 0;
    uint64_t messages = 0;
    for (auto _ : state) {
        linkmsg* message = mix.message(static_cast<int>(messages % 4), messages * 1000);
        bytes += static_cast<uint64_t>(message->len);
        ++messages;
        benchmark::DoNotOptimize(message->data);
        linkmsg_free(message);
    }
    state.counters["messages/s"] = benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
    state.counters["message_bytes"] = static_cast<double>(bytes) / static_cast<double>(messages);
}
BENCHMARK(BM_EncodeStepCommands);

// Each iteration queues a batch of step commands on four command queues and
// runs the transmit event, which releases them (clock estimate ahead of every
// release clock) and packs them into blocks. The queue is output-only, so no
// acknowledgement limits it; its in-flight copies are dropped every round.
void BM_BuildBlocks(benchmark::State& state)
{
    const int batch = static_cast<int>(state.range(0));
    int sink[2];
    if (::pipe(sink) != 0)
        return;
    linkqueue* queue = linkqueue_create(sink[1], 'f', false);
    linkqueue_set_clock_est(queue, 200000000.0, 0.0, 0, 0);
    std::vector<commandqueue*> steppers;
    for (int i = 0; i < 4; ++i)
        steppers.push_back(commandqueue_alloc());
    StepMix mix;
    uint64_t clock = 0;
    uint64_t messages = 0;
    uint64_t blocks = 0;
    uint64_t payload = 0;
    double now = 1000.0;
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) {
            int stepper = i % 4;
            linkmsg* message = mix.message(stepper, clock);
            payload += static_cast<uint64_t>(message->len);
            linkqueue_send_message(queue, steppers[static_cast<size_t>(stepper)], message);
            clock += 10000;
        }
        messages += static_cast<uint64_t>(batch);
        uint64_t before = queue->send_seq;
        // The estimate lags the clock by 0.25 s: every message is released and due.
        linkqueue_transmit_event(queue, now);
        // Whatever is left below a full block waits for its due time: send it now.
        while (queue->ready_bytes + queue->stalled_bytes > 0)
            linkqueue_transmit_event(queue, now += 10.0);
        blocks += queue->send_seq - before;
        linkmsg_free_list(&queue->in_flight);
        queue->unacked_bytes = 0;
        now += 0.001;
    }
    state.counters["blocks/s"] = benchmark::Counter(static_cast<double>(blocks), benchmark::Counter::kIsRate);
    state.counters["messages/s"] = benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
    state.counters["wire_bytes/msg"] = static_cast<double>(queue->bytes_write) / static_cast<double>(messages);
    state.counters["payload_bytes/msg"] = static_cast<double>(payload) / static_cast<double>(messages);
    state.counters["msgs/block"] = static_cast<double>(messages) / static_cast<double>(blocks);
    linkqueue_free(queue);
    for (commandqueue* stepper : steppers)
        commandqueue_free(stepper);
    ::close(sink[0]);
    ::close(sink[1]);
}
BENCHMARK(BM_BuildBlocks)->Arg(16)->Arg(256)->Arg(4096);

// The recovery from a lost block, on a serial queue over a socket pair
// (one MCU block a read): twelve blocks go out, the MCU's negative
// acknowledgement of the first arrives, and behind it, not yet read, the
// acknowledgement of all twelve (an earlier retransmission made good the
// loss). The queue reads the first, runs its retransmit event as its thread
// would, then reads what is left. Reports recoveries per second and the
// bytes retransmitted per recovery (a burst of blocks already acknowledged
// is waste).
void BM_RecoverWithAcknowledgementWaiting(benchmark::State& state)
{
    int line[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, line) != 0)
        return;
    linkqueue* queue = linkqueue_create(line[0], 'u', false);
    commandqueue* sender = commandqueue_alloc();
    const uint8_t message[50] = {17};
    uint8_t buffer[1024];
    uint64_t recoveries = 0;
    double now = 1000.0;
    for (auto _ : state) {
        for (int i = 0; i < LQ_MAX_IN_FLIGHT; ++i)
            linkqueue_send(queue, sender, message, sizeof message, 0, 0, 0);
        linkqueue_transmit_event(queue, now);
        while (::recv(line[1], buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
        uint8_t nak[BLOCK_MIN];
        uint8_t ack[BLOCK_MIN];
        frame_block(nak, 0, queue->receive_seq);
        frame_block(ack, 0, queue->receive_seq + LQ_MAX_IN_FLIGHT);
        if (::send(line[1], nak, sizeof nak, 0) < 0 || ::send(line[1], ack, sizeof ack, 0) < 0)
            break;
        now += 0.001;
        linkqueue_input_event(queue, now);
        if (pollloop_get_timer(queue->loop, LQ_TIMER_RETRANSMIT) == 0.0)
            pollloop_update_timer(queue->loop, LQ_TIMER_RETRANSMIT,
                                  linkqueue_retransmit_event(queue, now));
        for (;;) {
            struct pollfd input = {line[0], POLLIN, 0};
            if (::poll(&input, 1, 0) <= 0)
                break;
            linkqueue_input_event(queue, now);
        }
        while (::recv(line[1], buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
        ++recoveries;
    }
    state.counters["recoveries/s"] = benchmark::Counter(static_cast<double>(recoveries), benchmark::Counter::kIsRate);
    state.counters["retransmit_bytes/recovery"] =
        recoveries > 0 ? static_cast<double>(queue->bytes_retransmit) / static_cast<double>(recoveries) : 0.0;
    linkqueue_free(queue);
    commandqueue_free(sender);
    ::close(line[0]);
    ::close(line[1]);
}
BENCHMARK(BM_RecoverWithAcknowledgementWaiting);

}  // namespace
