// The probe's endstop as the probe module sees it: the pin's endstop object
// and the series bookkeeping that decides when the probe is lowered and
// raised around probing moves. ProbeEndstopWrapperBase is the contract every
// probe meets (a deployable probe overrides raise_probe and lower_probe);
// ProbeEndstopWrapper is the fixed switch, which has nothing to deploy.
// Created at start-up for "probe" and "bed_mesh_probe", never destroyed
// before the printer. Host thread only.
#pragma once

#include <memory>
#include <string>

class ConfigFile;
class DSP_limit;
class HomingMove;
class Printer;

class ProbeEndstopWrapperBase {
public:
    // "OFF" (no series open), "FIRST" (open, probe not yet lowered for it),
    // "ON" (open and lowered).
    std::string series_state;

    virtual void attach_z_steppers() = 0;
    virtual void raise_probe() = 0;
    virtual void lower_probe() = 0;
    virtual void begin_series() = 0;
    virtual void end_series() = 0;
    virtual void before_probe(HomingMove* move) = 0;
    virtual void after_probe(HomingMove* move) = 0;
    virtual double trigger_z() = 0;

protected:
    ProbeEndstopWrapperBase() = default;
    ~ProbeEndstopWrapperBase() = default;
};

class ProbeEndstopWrapper : public ProbeEndstopWrapperBase {
public:
    // The share type both probe sections give their pin, so that the one
    // probe switch may serve "probe" and "bed_mesh_probe" alike.
    static constexpr const char* PIN_SHARE_TYPE = "probe";

    // Reads the section's options, makes the endstop of its pin on the main
    // MCU and attaches the Z steppers to it when the printer sends "found".
    ProbeEndstopWrapper(Printer& printer, const std::string& section);
    // The options alone, without a pin (no endstop, nothing registered).
    ProbeEndstopWrapper(const ConfigFile& config, const std::string& section);
    virtual ~ProbeEndstopWrapper();
    ProbeEndstopWrapper(const ProbeEndstopWrapper&) = delete;
    ProbeEndstopWrapper& operator=(const ProbeEndstopWrapper&) = delete;

    void attach_z_steppers() override;
    void raise_probe() override {}
    void lower_probe() override {}
    void begin_series() override;
    void end_series() override;
    void before_probe(HomingMove* move) override;
    void after_probe(HomingMove* move) override;
    double trigger_z() override { return static_cast<double>(z_offset); }

    float z_offset = 0.0f;
    bool deactivate_on_each_sample = true;
    std::unique_ptr<DSP_limit> endstop;

private:
    Printer* printer_ = nullptr;
};
