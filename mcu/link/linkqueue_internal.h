// The link queue record and its event routines, shared by the files of the
// link queue (and by tests, which drive a queue without its thread).
#pragma once

#include "mcu/link/linkqueue.h"
#include "mcu/link/pollloop.h"

#include <atomic>
#include <pthread.h>

constexpr int LQ_FD_INPUT = 0;       // transport or doorbell descriptor
constexpr int LQ_FD_KICK = 1;        // read end of the kick pipe
constexpr int LQ_TIMER_RETRANSMIT = 0;
constexpr int LQ_TIMER_TRANSMIT = 1;

constexpr int LQ_MAX_IN_FLIGHT = 12;       // blocks sent and not acknowledged
constexpr int LQ_BATCH_MAX = 768;          // bytes of blocks in one transport write
constexpr int LQ_HISTORY = 100;            // entries of each history
constexpr int LQ_WAITING_READS = 64;       // reads of waiting input before a retransmission
constexpr double LQ_MIN_RTO = 1.25;
constexpr double LQ_MAX_RTO = 5.0;
constexpr double LQ_MIN_RTT_VARIANCE = 0.001;
// A block in flight unacknowledged this long past twice the smoothed round
// trip (at least LQ_PROBE_MIN) is sent again once, before the timeout.
constexpr double LQ_PROBE_MIN = 0.02;
constexpr double LQ_REQUIRED_LEAD = 0.25;  // seconds before its required clock a message goes
constexpr double LQ_BACKGROUND_DUE = 0.255;
constexpr uint64_t LQ_MAX_CLOCK = 0x7FFFFFFFFFFFFFFFULL;
constexpr uint64_t LQ_RELEASE_WINDOW = 1ULL << 31;

struct linkqueue {
    pollloop* loop;
    void* owner;  // the SerialLink that owns the queue
    int fd;
    char kind;
    int kick_pipe[2];
    // Touched only by the queue's thread.
    uint8_t rx_buf[4096];
    int resync;
    int rx_len;
    pthread_t thread;
    int thread_running;
    pthread_mutex_t lock;  // guards everything below
    pthread_cond_t cond;
    int puller_waiting;
    int rx_window;
    double byte_time;
    double line_free_time;
    clock_est estimate;
    double acked_block_time;
    uint64_t send_seq;
    uint64_t receive_seq;
    uint64_t nak_guard_seq;
    uint64_t highest_ack_seq;
    uint64_t retransmit_seq;
    uint64_t rtt_probe_seq;
    list_head in_flight;
    double srtt;
    double rttvar;
    double rto;
    double min_round_trip;   // the shortest round-trip sample so far (0: none yet)
    double retransmit_time;  // when the latest retransmission went out
    int probe_armed;         // the retransmit timer is set for a loss probe, not a timeout
    list_head active_queues;
    uint32_t ready_bytes;
    uint32_t stalled_bytes;
    uint32_t unacked_bytes;
    uint32_t acked_block_bytes;
    uint64_t wake_clock;
    list_head awaiting_ack;
    list_head received;
    pthread_mutex_t fast_lock;
    list_head reader_list;
    list_head sent_history;
    list_head received_history;
    uint32_t bytes_write;
    uint32_t bytes_read;
    uint32_t bytes_retransmit;
    uint32_t bytes_invalid;
    // Set (under lock) once the thread has stopped: nothing queued any more
    // can go out, so later sends are dropped and counted instead of kept.
    int stopped;
    uint32_t sends_dropped;
    // Written once by the queue's thread, then published through
    // stop_reason_set, so other threads read it without the lock.
    char stop_reason[200];
    std::atomic<bool> stop_reason_set;
};

// A queue set up as linkqueue_alloc does, with its thread started only when
// asked; a test then drives it through the event routines below.
linkqueue* linkqueue_create(int fd, char kind, bool start_thread);

// The transmit event (timer 1); returns its next wake time.
double linkqueue_transmit_event(linkqueue* queue, double now);
// The retransmit event (timer 0); returns its next wake time.
double linkqueue_retransmit_event(linkqueue* queue, double now);
// The input event (descriptor slot 0 readable).
void linkqueue_input_event(linkqueue* queue, double now);
// Runs the input event while the transport holds unread bytes (at most
// LQ_WAITING_READS reads), so that what has arrived counts before a decision.
void linkqueue_read_waiting_input(linkqueue* queue, double now);
// The kick (descriptor slot 1 readable): drains the pipe, runs the transmit event next.
void linkqueue_kick_event(linkqueue* queue, double now);

// Writes bytes through the queue's transport (ring write and doorbell, or the
// serial descriptor). Holding lock. A link error stops the queue's thread.
void linkqueue_transport_write(linkqueue* queue, const uint8_t* bytes, int length);
// Ends the queue's thread because of a link failure, keeping the reason.
void linkqueue_fail(linkqueue* queue, const char* reason);
// A history list of LQ_HISTORY empty entries.
void linkqueue_fill_history(list_head* history);
// Appends to a history and frees its oldest entry, keeping its size.
void linkqueue_push_history(list_head* history, linkmsg* message);
// Frees the messages still waiting on the queue's command queues and takes
// the command queues off it, so they may join another queue. Holding lock
// (or with the thread stopped and no sender left).
void linkqueue_free_unsent(linkqueue* queue);
// Sets the retransmit timer for the oldest block in flight, which leaves the
// line at `line_free`: a loss probe when the round trip is known and short,
// else the timeout. Holding lock.
void linkqueue_arm_retransmit(linkqueue* queue, double line_free);
// Wakes a waiting puller. Holding lock.
void linkqueue_wake_puller(linkqueue* queue);
