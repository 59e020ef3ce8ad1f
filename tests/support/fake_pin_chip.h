// A pin chip for tests: knows the MCU pin names of the compiled-in table and
// records every pin object it is asked to make.
#pragma once

#include "mcu/mcu_chip.h"
#include "mcu/message_dictionary.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

struct FakePinObject {
    std::string type;
    const PinParams* params;  // the record the registry passed
};

class FakePinChip : public McuChip {
public:
    void* make_pin_object(const std::string& type, const PinParams& params) override
    {
        if (types.count(type) == 0)
            return nullptr;
        made.push_back(std::make_unique<FakePinObject>(FakePinObject{type, &params}));
        return made.back().get();
    }
    bool has_pin(const std::string& pin) const override
    {
        static const MessageDictionary dictionary;
        return dictionary.find_pin_number(pin).has_value();
    }

    std::set<std::string> types{"endstop", "digital_out", "pwm", "adc"};
    std::vector<std::unique_ptr<FakePinObject>> made;
};
