/*
 * Plays the firmware's motion by clock arithmetic: commands change steppers, trigger-sync objects
 * and endstops kept in maps by object id, and advance runs the timed work that falls between the
 * commands. A run of matching endstop samples or a passed deadline leads to trigger, which stops
 * the attached steppers and reports. The order of commands matters: "30" empties a trigger-sync
 * object as it arms it, so "10" and "14" come after it, and a stopped stepper takes "17" again
 * only after "25". A shutdown disarms everything and leaves the steppers stopped.
 */
#include "sim/motion_module.h"

#include <algorithm>
#include <cstdio>

namespace {

// Sampling faster than this would stall the simulator; no homing samples so often.
constexpr uint32_t MIN_SAMPLE_TICKS = 100;

// A parameter the message lacks reads as 0. Negative values wrap to 32 bits and come back when the
// caller narrows them: an add of -5 is 0xFFFFFFFB here and -5 again as int16_t.
uint32_t param(const ParseResult& message, const char* name)
{
    auto found = message.int_params.find(name);
    return found == message.int_params.end() ? 0 : static_cast<uint32_t>(found->second);
}

int oid_of(const ParseResult& message)
{
    return static_cast<int>(param(message, "id"));
}

}  // namespace

// The table's entries capture this module by pointer, so the module has to outlive the table.
void MotionModule::add_commands(FirmwareCommandTable& table)
{
    auto command = [this](void (MotionModule::*run)(const ParseResult&, FirmwareContext&)) {
        return FirmwareCommand{[this, run](const ParseResult& message, FirmwareContext& firmware) {
                                   // Work due before the command runs first, so that a sample or
                                   // deadline of an earlier clock sees the state from before the
                                   // command changes it.
                                   advance(firmware, firmware.clock());
                                   (this->*run)(message, firmware);
                               },
                               false};
    };
    table["42"] = command(&MotionModule::configure_stepper);
    table["17"] = command(&MotionModule::queue_steps);
    table["60"] = FirmwareCommand{[this](const ParseResult& message, FirmwareContext& firmware) {
                                      advance(firmware, firmware.clock());
                                      auto* found = find_object(steppers_, oid_of(message));
                                      if (found == nullptr)
                                          return;
                                      Stepper& stepper = *found;
                                      // The track counts in the motor's direction, not the pin's.
                                      // With inverted wiring (-1) a high pin gives direction -1,
                                      // so ten steps take the track to -10; "22" multiplies by the
                                      // wiring again and answers 10.
                                      stepper.track->set_direction((param(message, "2") != 0 ? 1 : -1) *
                                                                   stepper.wiring);
                                  },
                                  false};
    table["25"] = FirmwareCommand{[this](const ParseResult& message, FirmwareContext& firmware) {
                                      advance(firmware, firmware.clock());
                                      auto* found = find_object(steppers_, oid_of(message));
                                      if (found == nullptr)
                                          return;
                                      Stepper& stepper = *found;
                                      // Both conditions are needed: a last step clock in the
                                      // future with no run queued is no reason to refuse the
                                      // reset.
                                      if (stepper.track->last_step_clock() > firmware.clock() &&
                                          stepper.track->queued_runs() > 0) {
                                          fault(firmware, SIM_SHUTDOWN_RESET_ACTIVE,
                                                "step clock reset while stepper " + std::to_string(oid_of(message)) +
                                                    " has steps to do");
                                          return;
                                      }
                                      // The reset is only noted here. The 32-bit clock is widened
                                      // when the next "17" comes, because that command's interval
                                      // is needed to place the first step.
                                      stepper.reset_pending = true;
                                      stepper.reset_clock = param(message, "2");
                                      stepper.stopped = false;
                                  },
                                  false};
    table["22"] = FirmwareCommand{[this](const ParseResult& message, FirmwareContext& firmware) {
                                      advance(firmware, firmware.clock());
                                      int oid = oid_of(message);
                                      auto* found = find_object(steppers_, oid);
                                      if (found == nullptr)
                                          return;
                                      int64_t position =
                                          found->track->position_at(firmware.clock()) * found->wiring;
                                      // The position goes out as a signed 32-bit number, so a
                                      // count beyond that range keeps its low 32 bits.
                                      firmware.answer("75 id=" + std::to_string(oid) + " 2=" +
                                                      std::to_string(static_cast<int32_t>(position)));
                                  },
                                  true};
    table["03"] = FirmwareCommand{[this](const ParseResult& message, FirmwareContext&) {
                                      // Reusing an id starts from an unarmed object with no
                                      // steppers attached; reports and triggers wait for "30".
                                      trsyncs_[oid_of(message)] = TriggerSync();
                                  },
                                  false};
    table["30"] = command(&MotionModule::arm_trsync);
    table["10"] = FirmwareCommand{[this](const ParseResult& message, FirmwareContext& firmware) {
                                      advance(firmware, firmware.clock());
                                      auto* found = find_object(trsyncs_, oid_of(message));
                                      if (found == nullptr)
                                          return;
                                      // A later "10" replaces the deadline, which is how the host
                                      // keeps a running move alive. advance has already run above,
                                      // so a deadline whose grace is over has fired before it can
                                      // be extended.
                                      found->expire_clock = firmware.extend_clock32(param(message, "2"));
                                  },
                                  false};
    table["14"] = FirmwareCommand{[this](const ParseResult& message, FirmwareContext& firmware) {
                                      advance(firmware, firmware.clock());
                                      auto sync = trsyncs_.find(static_cast<int>(param(message, "2")));
                                      // Here "id" is the stepper and "2" the trigger-sync object.
                                      // Both have to exist, and a command with either missing
                                      // counts once as unknown.
                                      if (sync == trsyncs_.end() || steppers_.count(oid_of(message)) == 0) {
                                          ++unknown_objects_;
                                          return;
                                      }
                                      sync->second.steppers.push_back(oid_of(message));
                                  },
                                  false};
    table["57"] = command(&MotionModule::trigger_request);
    table["19"] = FirmwareCommand{[this](const ParseResult& message, FirmwareContext& firmware) {
                                      Endstop endstop;
                                      endstop.pin = firmware.pin_name(param(message, "2"));
                                      // A configured endstop stays unarmed and is not sampled
                                      // until "13" arrives.
                                      endstops_[oid_of(message)] = endstop;
                                  },
                                  false};
    table["13"] = command(&MotionModule::arm_endstop);
    table["08"] = FirmwareCommand{[this](const ParseResult& message, FirmwareContext& firmware) {
                                      advance(firmware, firmware.clock());
                                      int oid = oid_of(message);
                                      auto* found = find_object(endstops_, oid);
                                      if (found == nullptr)
                                          return;
                                      const Endstop& endstop = *found;
                                      // A muted switch gets no answer at all, not an answer with
                                      // some default level.
                                      if (firmware.machine().switch_muted(firmware.chip(), endstop.pin))
                                          return;
                                      int level = pin_level(firmware, endstop.pin, firmware.clock());
                                      firmware.answer("76 id=" + std::to_string(oid) + " 2=" +
                                                      (endstop.armed ? "1" : "0") + " 3=" +
                                                      std::to_string(static_cast<uint32_t>(endstop.next_clock)) +
                                                      " 4=" + std::to_string(level));
                                  },
                                  true};
}

void MotionModule::configure_stepper(const ParseResult& message, FirmwareContext& firmware)
{
    // Map entries keep their address while other ids are added, so track may point at the entry's
    // own member. A copy of a Stepper that uses its own track would still point into the original.
    Stepper& stepper = steppers_[oid_of(message)];
    stepper = Stepper();
    stepper.step_pin = firmware.pin_name(param(message, "2"));
    stepper.track = firmware.machine().stepper_track(firmware.chip(), stepper.step_pin);
    const SimStepperSpec* spec = firmware.machine().stepper_of_pin(firmware.chip(), stepper.step_pin);
    if (stepper.track == nullptr)
        stepper.track = &stepper.own;
    stepper.wiring = spec != nullptr && spec->dir_pin.invert ? -1 : 1;
    stepper.track->set_fold_margin(FOLD_MARGIN);
}

void MotionModule::queue_steps(const ParseResult& message, FirmwareContext& firmware)
{
    int oid = oid_of(message);
    auto* found = find_object(steppers_, oid);
    if (found == nullptr)
        return;
    Stepper& stepper = *found;
    // Dropped commands are counted too, so the summary's total includes those that came after a
    // stop.
    ++step_commands_;
    if (stepper.stopped) {
        ++dropped_;  // stopped by its trigger-sync object: waits for its reset
        return;
    }
    uint32_t interval = param(message, "2");
    uint16_t count = static_cast<uint16_t>(param(message, "3"));
    int16_t add = static_cast<int16_t>(param(message, "4"));
    uint64_t now = firmware.clock();
    StepperTrack& track = *stepper.track;
    if (stepper.reset_pending) {
        // The MCU counts step clocks in 32 bits from the reset clock.
        uint64_t first = firmware.extend_clock32(stepper.reset_clock + interval);
        // The track counts from its last step clock, so that clock is set one interval before the
        // first step. With reset clock 0xFFFFFF00 and interval 0x200 the sum wraps to 0x100; near
        // clock 2^32 this widens to 0x100000100, and the last step clock becomes 0xFFFFFF00.
        track.set_last_step_clock(first - interval);
        stepper.reset_pending = false;
    }
    uint64_t first_step = track.last_step_clock() + interval;
    // The MCU adds each interval to a 32-bit step clock, so a step more than
    // 2^32 ticks after the one before (a stepper idle through a long pause or
    // heat-up) comes with its interval's low 32 bits only, shortly before its
    // time: it lies where those bits meet the clock now.
    if (first_step + 0x80000000ull < now) {
        // Example: the last step was at 0x100000000 and the next is due at 0x280000000, so the
        // interval arrives as 0x80000000. The plain sum, 0x180000000, lies more than 2^31 ticks
        // behind a clock just short of the due time; widening its low 32 bits gives 0x280000000.
        // Moving the last step clock as well makes the track place the step there.
        first_step = firmware.extend_clock32(static_cast<uint32_t>(first_step));
        track.set_last_step_clock(first_step - interval);
    }
    // A late command within the grace is counted and still queued, so its first steps lie in the
    // past. With a grace of 0 a single tick of lateness already shuts down; a first step exactly
    // at the clock now is on time.
    if (first_step < now && static_cast<double>(now - first_step) <= step_grace_ * firmware.clock_freq()) {
        ++late_;
        firmware.machine().note_late_step_command(firmware.chip(), stepper.step_pin);
    } else if (first_step < now) {
        fault(firmware, SIM_SHUTDOWN_TIMER_TOO_CLOSE,
              "timer too close: stepper " + std::to_string(oid) + " step at clock " + std::to_string(first_step) +
                  " came at clock " + std::to_string(now));
        return;
    }
    track.queue_steps(interval, count, add);
    // The new command is queued before the count, so it is included: with 1024 slots, 1024 waiting
    // commands pass and the 1025th shuts down.
    size_t waiting = waiting_step_commands(now);
    if (waiting > static_cast<size_t>(move_slots_))
        fault(firmware, SIM_SHUTDOWN_MOVE_QUEUE_FULL,
              "move queue full: " + std::to_string(waiting) + " step commands waiting, " +
                  std::to_string(move_slots_) + " slots");
}

size_t MotionModule::waiting_step_commands(uint64_t clock) const
{
    // The slots are shared by all steppers, so the commands of every track are added up.
    size_t waiting = 0;
    for (const auto& stepper : steppers_)
        waiting += stepper.second.track->runs_waiting_after(clock);
    return waiting;
}

void MotionModule::arm_trsync(const ParseResult& message, FirmwareContext& firmware)
{
    auto* found = find_object(trsyncs_, oid_of(message));
    if (found == nullptr)
        return;
    TriggerSync& sync = *found;
    // Arming clears the deadline, the last reason and the list of steppers. A "10" or "14" sent
    // before this "30" is therefore lost.
    sync = TriggerSync();
    sync.can_trigger = true;
    // With 0 report ticks there are no periodic reports; advance relies on that, since a report
    // clock that did not move on would keep its loop from ending.
    sync.report_ticks = param(message, "3");
    sync.report_clock = firmware.extend_clock32(param(message, "2"));
    sync.expire_reason = static_cast<uint8_t>(param(message, "4"));
}

void MotionModule::arm_endstop(const ParseResult& message, FirmwareContext& firmware)
{
    auto* found = find_object(endstops_, oid_of(message));
    if (found == nullptr)
        return;
    Endstop& endstop = *found;
    // A new "13" starts the count of matching readings over, even when the endstop was already
    // armed.
    endstop.confirming = false;
    endstop.matched = 0;
    endstop.sample_count = static_cast<uint8_t>(param(message, "4"));
    if (endstop.sample_count == 0) {
        endstop.armed = false;  // the all-zero "13" ends the check
        return;
    }
    endstop.armed = true;
    firmware.machine().switch_armed(firmware.chip(), endstop.pin);
    endstop.next_clock = firmware.extend_clock32(param(message, "2"));
    // The lower limit also makes sure each sample moves next_clock forward, which advance needs to
    // reach the clock now and stop.
    endstop.sample_ticks = std::max(param(message, "3"), MIN_SAMPLE_TICKS);
    endstop.rest_ticks = std::max(param(message, "5"), MIN_SAMPLE_TICKS);
    endstop.pin_value = static_cast<uint8_t>(param(message, "6"));
    endstop.trsync = static_cast<uint8_t>(param(message, "7"));
    endstop.reason = static_cast<uint8_t>(param(message, "8"));
}

void MotionModule::trigger_request(const ParseResult& message, FirmwareContext& firmware)
{
    int oid = oid_of(message);
    auto* found = find_object(trsyncs_, oid);
    if (found == nullptr)
        return;
    TriggerSync& sync = *found;
    // The host asks once it has sent the whole move: the samples due until
    // now are read first, as the firmware would have read them already.
    advance(firmware, firmware.clock(), true);
    // The samples just read may have triggered the object. Then can_trigger is already false, and
    // the host gets the endstop's reason and not the one in its request.
    if (firmware.is_shutdown())
        return;
    if (sync.can_trigger)
        trigger(firmware, oid, sync, static_cast<uint8_t>(param(message, "2")), firmware.clock());
    else
        report_state(firmware, oid, sync, firmware.clock());  // the host waits for the state
}

// With a grace of 500000 ticks, a sample at clock 1000000 waits until each attached stepper has a
// step queued at 1000000 or later, or until the clock reaches 1500000. With no grace every due
// sample is final at once.
bool MotionModule::sample_final(const Endstop& endstop, uint64_t at, uint64_t clock, double clock_freq) const
{
    if (at + static_cast<uint64_t>(step_grace_ * clock_freq) <= clock)
        return true;
    // Without a trigger-sync object there are no attached steppers whose steps could still arrive,
    // so waiting would gain nothing.
    auto sync = trsyncs_.find(endstop.trsync);
    if (sync == trsyncs_.end())
        return true;
    for (int oid : sync->second.steppers) {
        auto stepper = steppers_.find(oid);
        if (stepper != steppers_.end() && stepper->second.track->last_step_clock() < at)
            return false;
    }
    return true;
}

void MotionModule::advance(FirmwareContext& firmware, uint64_t clock, bool steps_complete)
{
    // Each pass runs one piece of work and then searches again, because a trigger disarms endstops
    // and ends reports that were due next. Comparisons are strict, so at equal clocks a sample
    // goes before a deadline or report, and a deadline before a report of the same object.
    for (;;) {
        // The earliest piece of work due.
        uint64_t due = UINT64_MAX;
        Endstop* endstop = nullptr;
        TriggerSync* report = nullptr;
        TriggerSync* expiry = nullptr;
        int sync_oid = -1;
        // A late step command (within the grace) lays steps up to the time it
        // arrives; a sample of a time it may still change waits for it.
        for (auto& entry : endstops_) {
            // A sample that has to wait is passed over, so reports of later clocks may go out
            // before it. A deadline cannot overtake an earlier sample, as it waits for the same
            // grace and the sample is final by then.
            if (entry.second.armed && entry.second.next_clock < due &&
                (steps_complete || sample_final(entry.second, entry.second.next_clock, clock, firmware.clock_freq()))) {
                due = entry.second.next_clock;
                endstop = &entry.second;
            }
        }
        // A deadline the simulator reaches late (it was not scheduled) may
        // already be extended by a message waiting in its input: within the
        // step grace it fires only once the grace after it has passed too.
        const uint64_t expiry_grace = static_cast<uint64_t>(step_grace_ * firmware.clock_freq());
        for (auto& entry : trsyncs_) {
            TriggerSync& sync = entry.second;
            if (!sync.can_trigger)
                continue;
            // With a deadline at 900 and a grace of 50, nothing fires at clock 940, and a "10"
            // handled then still moves the deadline. From clock 950 on it fires. Choosing one kind
            // of work clears the other pointers, so one at most is set.
            if (sync.expire_clock != 0 && sync.expire_clock < due && sync.expire_clock + expiry_grace <= clock) {
                due = sync.expire_clock;
                expiry = &sync;
                report = nullptr;
                endstop = nullptr;
                sync_oid = entry.first;
            }
            if (sync.report_ticks != 0 && sync.report_clock < due) {
                due = sync.report_clock;
                report = &sync;
                expiry = nullptr;
                endstop = nullptr;
                sync_oid = entry.first;
            }
        }
        if (due > clock || due == UINT64_MAX)
            return;
        if (expiry != nullptr) {
            // The trigger gets the deadline's own clock, so the steppers stop where they were at
            // that time, not where they are when it is noticed.
            trigger(firmware, sync_oid, *expiry, expiry->expire_reason, due);
        } else if (report != nullptr) {
            report_state(firmware, sync_oid, *report, due);
            // Counting on from the report's own clock avoids drift: with 300 ticks and a first
            // report at 1000, reaching it at clock 1700 sends reports for 1000, 1300 and 1600 and
            // leaves 1900 next.
            report->report_clock += report->report_ticks;
        } else {
            sample(firmware, *endstop, due);
        }
        if (firmware.is_shutdown())
            return;
    }
}

void MotionModule::sample(FirmwareContext& firmware, Endstop& endstop, uint64_t clock)
{
    bool match = pin_level(firmware, endstop.pin, clock) == endstop.pin_value;
    // One differing reading discards the run so far, and the pin goes back to the slower rest
    // interval.
    if (!match) {
        endstop.confirming = false;
        endstop.matched = 0;
        endstop.next_clock = clock + endstop.rest_ticks;
        return;
    }
    ++endstop.matched;
    // With a sample count of 4, the first three matches each schedule another reading sample_ticks
    // later and the fourth triggers. The count stops at sample_count, so it stays within its 8
    // bits.
    if (endstop.matched < endstop.sample_count) {
        endstop.confirming = true;
        endstop.next_clock = clock + endstop.sample_ticks;
        return;
    }
    // next_clock is left at the clock of the last matching reading, and a later "08" answers with
    // it.
    endstop.armed = false;
    endstop.confirming = false;
    auto sync = trsyncs_.find(endstop.trsync);
    if (sync != trsyncs_.end() && sync->second.can_trigger)
        trigger(firmware, sync->first, sync->second, endstop.reason, clock);
}

// The first cause wins: once an object has triggered, further causes change neither its reason nor
// its stop clock until "30" arms it again.
void MotionModule::trigger(FirmwareContext& firmware, int oid, TriggerSync& sync, uint8_t reason, uint64_t clock)
{
    if (!sync.can_trigger)
        return;
    ++triggers_;
    // Cleared before the report below, so that the "77" of a trigger says the object can trigger
    // no more.
    sync.can_trigger = false;
    sync.reason = reason;
    // Every attached stepper stops at this clock; what it had queued is dropped.
    for (int stepper_oid : sync.steppers) {
        auto stepper = steppers_.find(stepper_oid);
        if (stepper == steppers_.end())
            continue;
        // The clock may lie behind the clock now, when a sample or deadline is run late.
        // FOLD_MARGIN keeps enough step history for the track to go back to it.
        stepper->second.track->stop_at(clock);
        stepper->second.stopped = true;
    }
    // Other endstops on the same object have nothing left to trigger, so their sampling ends here.
    for (auto& entry : endstops_) {
        if (entry.second.armed && entry.second.trsync == oid)
            entry.second.armed = false;
    }
    report_state(firmware, oid, sync, clock);
}

// The clock sent is that of the event, in its low 32 bits, and not the time of sending.
void MotionModule::report_state(FirmwareContext& firmware, int oid, const TriggerSync& sync, uint64_t clock)
{
    firmware.report("77 id=" + std::to_string(oid) + " 2=" + (sync.can_trigger ? "1" : "0") +
                    " 3=" + std::to_string(sync.reason) + " 4=" + std::to_string(static_cast<uint32_t>(clock)));
}

int MotionModule::pin_level(FirmwareContext& firmware, const std::string& pin, uint64_t clock)
{
    // The switch is read for the time of the sample's clock, so a sample run late still sees the
    // level of its own moment.
    int level = firmware.machine().switch_level(firmware.chip(), pin, firmware.time_at(clock));
    return level < 0 ? 0 : level;  // a pin wired to nothing reads low
}

void MotionModule::fault(FirmwareContext& firmware, uint16_t reason, const std::string& text)
{
    std::fprintf(stderr, "mcu-sim: shutdown (reason %u): %s\n", static_cast<unsigned>(reason), text.c_str());
    firmware.enter_shutdown(reason, true);
}

// Steppers go together with their own tracks, so pointers from track() to those end here. The
// counters stay and cover the whole run.
void MotionModule::on_new_configuration(FirmwareContext&)
{
    steppers_.clear();
    trsyncs_.clear();
    endstops_.clear();
}

// Unlike a trigger, this sends no "77" and leaves the reasons as they were. Clearing can_trigger
// also ends periodic reports and deadlines, since advance passes over such objects.
void MotionModule::on_shutdown(FirmwareContext& firmware)
{
    uint64_t now = firmware.clock();
    for (auto& entry : steppers_) {
        entry.second.track->stop_at(now);
        entry.second.stopped = true;
    }
    for (auto& entry : trsyncs_)
        entry.second.can_trigger = false;
    for (auto& entry : endstops_)
        entry.second.armed = false;
}

void MotionModule::on_tick(FirmwareContext& firmware)
{
    if (firmware.is_shutdown())
        return;
    advance(firmware, firmware.clock());
    // The check also stays behind by the grace, because late commands may still add steps in that
    // span. With a grace of 0.05 s, at 10.00 s steps are checked up to 9.85 s.
    std::vector<std::string> lost = firmware.machine().check_driver_enables(firmware.now() - DRIVER_CHECK_DELAY - step_grace_);
    if (!lost.empty())
        fault(firmware, SIM_SHUTDOWN_DRIVER_OFF, lost.front() + " stepped while its driver was off");
}

// An unknown id is not added to the unknown-object count here, as no command of the host asked for
// it.
StepperTrack* MotionModule::track(int oid)
{
    auto found = steppers_.find(oid);
    return found == steppers_.end() ? nullptr : found->second.track;
}

std::string MotionModule::summary() const
{
    // The numbers of steppers and endstops are those of the present configuration, so the line is
    // left out after a new configuration has cleared both, whatever the counters hold.
    if (steppers_.empty() && endstops_.empty())
        return "";
    return "motion: " + std::to_string(steppers_.size()) + " steppers, " + std::to_string(step_commands_) +
           " step commands (" + std::to_string(dropped_) + " dropped after a stop, " + std::to_string(late_) +
           " late within the grace), " + std::to_string(triggers_) +
           " triggers, " + std::to_string(unknown_objects_) + " commands for unknown objects";
}
