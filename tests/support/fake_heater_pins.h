// Heater pins for tests: PWM outputs that record every queued duty and ADC
// inputs whose report callback a test calls itself, on a print-time line that
// runs a fixed offset from the host clock.
#pragma once

#include "heaters/heater_io.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Lets a test play the hardware below the heater code: duties are kept per output, and readings go
// in through the callback that the code has set on an ADC input. FakeHeaterPins passes the
// ownership of what it makes to the caller and keeps raw pointers for the test, which are good
// only while the new owner keeps the objects. Each PWM output refers to the offset in
// FakeHeaterPins, so the maker must outlive the outputs, and a change to the offset moves the
// print times of them all.
struct QueuedDuty {
    double print_time;
    double value;
};

class FakePwmOutput : public HeaterPwmOutput {
public:
    explicit FakePwmOutput(const double& offset) : offset_(offset) {}
    void set_cycle(double cycle_time) override { cycle = cycle_time; }
    void set_max_hold(double seconds) override { max_hold = seconds; }
    // The third argument is dropped; only the time and the value are recorded.
    void queue_duty(double print_time, double value, double) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        duties.push_back({print_time, value});
    }
    double print_time_at_host_time(double host_time) const override { return host_time + offset_; }
    bool mcu_answering() const override { return answering; }
    // Returns a copy made under the lock, so a test can look while another thread queues duties.
    // The duties field itself takes no lock and is for moments when nothing is being queued.
    std::vector<QueuedDuty> queued()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return duties;
    }

    double cycle = 0.0;
    double max_hold = 0.0;
    bool answering = true;  // the MCU's clock queries are answered
    std::vector<QueuedDuty> duties;

private:
    const double& offset_;
    std::mutex mutex_;
};

class FakeAdcInput : public SensorAdcInput {
public:
    void set_callback(double report, Callback cb) override
    {
        report_time = report;
        callback = std::move(cb);
    }
    void set_sampling(double time, int count, int range_checks, double low, double high) override
    {
        sample_time = time;
        sample_count = count;
        range_check_count = range_checks;
        lower = low;
        upper = high;
    }

    double report_time = 0.0;
    // Holds nothing to call until set_callback has run, so the sensor must be set up before a test
    // reports a reading.
    Callback callback;
    double sample_time = 0.0;
    int sample_count = 0;
    int range_check_count = 0;
    double lower = 0.0;
    double upper = 0.0;
};

class FakeHeaterPins : public HeaterPins {
public:
    std::unique_ptr<HeaterPwmOutput> make_pwm(const std::string&, const std::string&,
                                              const std::string& description) override
    {
        auto pwm = std::make_unique<FakePwmOutput>(print_time_offset);
        pwms.push_back(pwm.get());
        pwm_pins.push_back(description);
        return pwm;
    }
    std::unique_ptr<SensorAdcInput> make_adc(const std::string&, const std::string&,
                                             const std::string& description) override
    {
        auto adc = std::make_unique<FakeAdcInput>();
        adcs.push_back(adc.get());
        adc_pins.push_back(description);
        return adc;
    }

    // print time = host time + offset, for every output made.
    double print_time_offset = 0.0;
    // pwms pairs with pwm_pins and adcs with adc_pins by index, in the order the pins were made.
    std::vector<FakePwmOutput*> pwms;
    std::vector<FakeAdcInput*> adcs;
    std::vector<std::string> pwm_pins;
    std::vector<std::string> adc_pins;
};
