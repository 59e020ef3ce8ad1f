/*
 * Decodes a payload into messages, looks each up in the command table the modules filled and runs
 * it. What a command answers or reports is encoded at once but queued by due time, and leaves only
 * when release_due runs at the end of on_payload or on_tick. Both of these set now_ first, because
 * the clock, the session time and the due times are all derived from it. The shutdown flag decides
 * which commands may run and is not cleared again once set.
 */
#include "sim/firmware_handler.h"

#include "platform/clock.h"
#include "sim/shutdown_request.h"

#include <cinttypes>
#include <iterator>

FirmwareHandler::FirmwareHandler(const char* link, double clock_freq, double start_time, MessageTrace* trace,
                                 const FirmwareOptions& options)
    : link_(link), clock_(clock_freq, start_time, options.clock_start), trace_(trace), options_(options),
      now_(start_time), shutdown_requests_served_(sim_shutdown_requests())
{
    // The dictionary maps names to numbers; this is the reverse. When several names share a
    // number, emplace keeps the first one met.
    for (const auto& pin : dictionary_.pin_numbers())
        pin_names_.emplace(static_cast<uint32_t>(pin.second), pin.first);
    add_module(std::make_unique<BaseCommands>(options_));
}

void FirmwareHandler::add_module(std::unique_ptr<FirmwareModule> module)
{
    // The module registers its commands before its pointer is moved away. The order in modules_ is
    // also the order of ticks, shutdown calls and summary lines.
    module->add_commands(commands_);
    modules_.push_back(std::move(module));
}

void FirmwareHandler::attach_machine(MachineModel* machine, const std::string& chip)
{
    machine_ = machine;
    chip_ = chip;
    machine_->bind_clock(chip_, clock_);
}

std::string FirmwareHandler::pin_name(uint32_t number) const
{
    auto found = pin_names_.find(number);
    // A number without a name still gets a usable text: 17 becomes "pin17".
    return found == pin_names_.end() ? "pin" + std::to_string(number) : found->second;
}

void FirmwareHandler::on_payload(const uint8_t* payload, size_t length, double now, std::vector<SimMessage>* replies)
{
    now_ = now;
    std::vector<ParseResult> messages;
    dictionary_.decode_payload(payload, length, messages);  // what cannot be decoded is counted and logged there
    for (const ParseResult& message : messages) {
        ++messages_;
        if (trace_ != nullptr)
            trace_->write(link_, "host", dictionary_.format_command_text(message));
        // The load is real elapsed time, since now_ stands still during a payload. A command that
        // takes 0.25 ms at 16 MHz adds 4000 ticks to the sum and 16000000 to the sum of squares.
        double started = monotonic_seconds();
        run(message);
        uint64_t busy = static_cast<uint64_t>((monotonic_seconds() - started) * clock_.freq());
        ++stats_count_;
        stats_sum_ += busy;
        stats_sq_sum_ += busy * busy;
    }
    // Answers due now leave with this payload; delayed ones wait for a later payload or tick.
    release_due(replies);
}

void FirmwareHandler::run(const ParseResult& message)
{
    // Only the first "12" starts the session time, and it does so whether or not a module serves
    // it. A link reset does not start it again.
    if (message.name == "12" && first_query_time_ < 0)
        first_query_time_ = now_;
    auto command = commands_.find(message.name);
    // This test comes before the shutdown test, so an unknown message is counted as not simulated
    // and never answered with a refusal.
    if (command == commands_.end()) {
        ++not_simulated_;  // a message of the dictionary this simulator does not play yet
        return;
    }
    if (shutdown_ && !command->second.in_shutdown) {
        // The firmware refuses commands while shut down and says why.
        ++refused_;
        report("67 sid=" + std::to_string(shutdown_reason_) +
               " args=" + std::to_string(dictionary_.id_of_name(message.name).value_or(0)));
        return;
    }
    command->second.run(message, *this);
}

void FirmwareHandler::on_tick(double now, std::vector<SimMessage>* messages)
{
    now_ = now;
    // Modules run before the release, so a report they make in this tick also leaves in this tick.
    for (const auto& module : modules_)
        module->on_tick(*this);
    tick_faults_and_stats();
    release_due(messages);
}

void FirmwareHandler::tick_faults_and_stats()
{
    // Before the first "12" the session time is -1, so even a limit of 0 cannot fire early.
    if (options_.shutdown_after >= 0 && !shutdown_ && session_time() >= options_.shutdown_after)
        inject_shutdown();
    unsigned requests = sim_shutdown_requests();
    // Requests are a running count, compared with the count last served: several between two ticks
    // cause one shutdown, and those made before construction cause none.
    if (requests != shutdown_requests_served_) {
        shutdown_requests_served_ = requests;
        inject_shutdown();
    }
    if (options_.stats_period <= 0 || first_query_time_ < 0)
        return;
    if (next_stats_time_ < 0)
        next_stats_time_ = now_ + options_.stats_period;
    if (now_ < next_stats_time_)
        return;
    // Stepping from the planned time, not from now_, keeps the period from drifting: with a period
    // of 5 and a start at 12, reports fall due at 17, 22 and 27 even if a tick is late. After a
    // long stall, one overdue report goes out per tick.
    next_stats_time_ += options_.stats_period;
    // The sums are kept in 64 bits but sent modulo 2^32, so 4294967300 is reported as 4.
    report("69 1=" + std::to_string(stats_count_) + " 2=" + std::to_string(static_cast<uint32_t>(stats_sum_)) +
           " 3=" + std::to_string(static_cast<uint32_t>(stats_sq_sum_)));
    stats_count_ = 0;
    stats_sum_ = 0;
    stats_sq_sum_ = 0;
}

void FirmwareHandler::answer(const std::string& text)
{
    // Counted before the test because hits() numbers answers from 1. answer_bytes shares this
    // counter, so both kinds of answer take their turn in the same fault pattern.
    ++answers_;
    double due = now_;
    if (options_.answer_delay > 0 && options_.answer_delay_every.hits(answers_)) {
        ++answers_held_;
        due += options_.answer_delay;
    }
    send(text, due);
}

void FirmwareHandler::answer_bytes(const std::string& text, const std::vector<std::string>& byte_strings,
                                   double delay)
{
    ++answers_;
    EncodedCommand encoded = dictionary_.encode_command_parts(text, byte_strings);
    // An answer that cannot be encoded has already used up its number in the fault pattern.
    if (!encoded.ok()) {
        std::fprintf(stderr, "mcu-sim: cannot encode \"%s\" with its bytes; not sent\n", text.c_str());
        return;
    }
    // The work time and an injected delay add up: 0.01 s of work and 0.5 s held back make the
    // answer due 0.51 s after the message.
    double due = now_ + delay;
    if (options_.answer_delay > 0 && options_.answer_delay_every.hits(answers_)) {
        ++answers_held_;
        due += options_.answer_delay;
    }
    // The text must be made before the bytes are moved into the queue.
    std::string traced = traced_text(text, encoded.bytes);
    hold(std::move(encoded.bytes), traced, due);
}

std::string FirmwareHandler::traced_text(const std::string& text, const SimMessage& bytes) const
{
    if (trace_ == nullptr)
        return text;
    ParseResult decoded;
    size_t position = 0;
    // Decoding the finished bytes lets the trace show the byte strings too, which the given text
    // lacks; if that fails, the given text is used.
    if (dictionary_.decode_next(bytes.data(), bytes.size(), position, decoded) == DecodeStatus::Ok)
        return dictionary_.format_command_text(decoded);
    return text;
}

void FirmwareHandler::report_bytes(const std::string& text, const std::vector<std::string>& byte_strings)
{
    ++reports_;
    EncodedCommand encoded = dictionary_.encode_command_parts(text, byte_strings);
    if (!encoded.ok()) {
        std::fprintf(stderr, "mcu-sim: cannot encode \"%s\" with its bytes; not sent\n", text.c_str());
        return;
    }
    std::string traced = traced_text(text, encoded.bytes);
    hold(std::move(encoded.bytes), traced, now_);
}

void FirmwareHandler::report(const std::string& text)
{
    ++reports_;
    send(text, now_);
}

void FirmwareHandler::send(const std::string& text, double due)
{
    SimMessage message = dictionary_.encode_command(text);
    if (message.empty()) {
        std::fprintf(stderr, "mcu-sim: cannot encode \"%s\"; not sent\n", text.c_str());
        return;
    }
    hold(std::move(message), text, due);
}

void FirmwareHandler::hold(SimMessage message, const std::string& text, double due)
{
    // Traced when queued, not when released, so a held answer shows in the trace before it leaves.
    if (trace_ != nullptr)
        trace_->write(link_, "mcu", text);
    // Keep the held messages in due order; equal times keep their order.
    auto place = held_.end();
    // With dues 1, 3, 3 waiting, a new 2 goes before both 3s, while a new 3 goes last. Searching
    // from the back is short, as most new messages are due latest.
    while (place != held_.begin() && std::prev(place)->due > due)
        --place;
    held_.insert(place, Held{due, std::move(message)});
}

void FirmwareHandler::release_due(std::vector<SimMessage>* out)
{
    // The front is the earliest, so the first message not yet due ends the search.
    while (!held_.empty() && held_.front().due <= now_) {
        out->push_back(std::move(held_.front().message));
        held_.pop_front();
    }
}

void FirmwareHandler::begin_configuration(uint32_t object_count)
{
    // Stays false until finish_configuration, so a configuration that is begun but not ended does
    // not count as configured.
    configured_ = false;
    object_count_ = object_count;
    for (const auto& module : modules_)
        module->on_new_configuration(*this);
}

void FirmwareHandler::finish_configuration(uint32_t checksum)
{
    checksum_ = checksum;
    configured_ = true;
}

void FirmwareHandler::enter_shutdown(uint16_t reason, bool send_report)
{
    if (shutdown_)
        return;
    // The state is set before the modules are told, so a module that asks for a shutdown from
    // on_shutdown returns at once, and the first reason stands.
    shutdown_ = true;
    shutdown_reason_ = reason;
    for (const auto& module : modules_)
        module->on_shutdown(*this);
    if (send_report)
        report("68 tick=" + std::to_string(static_cast<uint32_t>(clock())) + " sid=" + std::to_string(reason));
}

void FirmwareHandler::inject_shutdown()
{
    // Needed although enter_shutdown has the same test: without it, a second request with its own
    // tick would still send another "68".
    if (shutdown_)
        return;
    uint16_t reason = SIM_SHUTDOWN_INJECTED;
    if (options_.shutdown_reason >= 0)
        reason = static_cast<uint16_t>(options_.shutdown_reason);
    bool own_tick = options_.shutdown_tick >= 0;
    // With a tick given by the options, the usual report is suppressed and one carrying that tick
    // follows, so the host gets a single "68".
    enter_shutdown(reason, !own_tick);
    if (own_tick)
        report("68 tick=" + std::to_string(static_cast<uint32_t>(options_.shutdown_tick)) +
               " sid=" + std::to_string(reason));
}

void FirmwareHandler::print_summary(FILE* out, const char* link) const
{
    std::fprintf(out,
                 "firmware on %s: %" PRIu64 " messages, %" PRIu64 " undecodable, %" PRIu64 " not simulated, %" PRIu64
                 " refused, %" PRIu64 " answers (%" PRIu64 " held back), %" PRIu64 " reports%s\n",
                 link, messages_, undecodable(), not_simulated_, refused_, answers_, answers_held_, reports_,
                 shutdown_ ? ", shut down" : "");
    for (const auto& module : modules_) {
        std::string summary = module->summary();
        if (!summary.empty())
            std::fprintf(out, "firmware on %s: %s\n", link, summary.c_str());
    }
}
