#include "app/resonance_progress.h"

#include "host/printer.h"
#include "resonance/input_shaper.h"
#include "resonance/modules.h"
#include "resonance/resonance_tester.h"

#include <mutex>

namespace {

std::mutex progress_lock;
std::string progress_codes;  // guarded by progress_lock

// The host thread calls it; it only notes the code.
int note_progress(int code)
{
    std::lock_guard<std::mutex> guard(progress_lock);
    // A script starts afresh; the failures of an accelerometer (0, 1) may
    // also come without one.
    if (code == RESONANCE_SCRIPT_STARTED)
        progress_codes.clear();
    progress_codes += (progress_codes.empty() ? "" : ",") + std::to_string(code);
    return 0;
}

} // namespace

std::string resonance_progress_text()
{
    std::lock_guard<std::mutex> guard(progress_lock);
    return progress_codes.empty() ? "none" : progress_codes;
}

std::vector<DeviceStatusField> resonance_progress_fields()
{
    static const bool registered = ResonanceTester::register_callback(note_progress) == 0;
    (void)registered;
    std::vector<DeviceStatusField> fields{{"resonance.progress", [] { return resonance_progress_text(); }}};
    // The shaping the calibration applied: the module lives as long as the process.
    for (char axis : {'x', 'y'}) {
        fields.push_back({std::string("input_shaper.") + axis, [axis] {
                              const InputShaper* shaper = find_input_shaper(*get_printer());
                              return shaper != nullptr ? shaper->published_setting(axis) : std::string("none");
                          }});
    }
    return fields;
}
