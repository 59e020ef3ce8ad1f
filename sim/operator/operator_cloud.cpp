#include "sim/operator/operator_cloud.h"

#include "jobs/print_task.h"
#include "net/bx_app.h"
#include "net/bx_app_testing.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

bool read_whole(const std::string& path, std::string* text)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::stringstream content;
    content << in.rdbuf();
    *text = content.str();
    return true;
}

} // namespace

std::string operator_cloud_request(const std::string& request)
{
    std::istringstream words(request);
    std::vector<std::string> parts;
    for (std::string word; words >> word;)
        parts.push_back(word);
    if (parts.empty())
        return "error cloud needs state, task, broker, hold, load or save";
    if (parts[0] == "state" && parts.size() == 1) {
        char code[128];
        return "state=" + std::to_string(bx_app_get_connect_state()) +
               " registered=" + (bx_app_get_machine_code(code) == 0 ? "1" : "0");
    }
    if (parts[0] == "task" && parts.size() == 1) {
        // The print-task overlay as the screen would show it, and the notices
        // posted since the last look.
        PrintTaskOverlay overlay = print_task_overlay();
        std::string answer = "activity=" + print_task_activity() + " overlay=" + overlay.presentation +
                             " percent=" + std::to_string(overlay.percent) +
                             " confirm=" + (overlay.confirm_shown ? "1" : "0") + " notices=";
        std::vector<std::string> notices = print_task_take_notices();
        for (size_t i = 0; i < notices.size(); i++)
            answer += (i == 0 ? "" : "|") + notices[i];
        return answer;
    }
    if (parts[0] == "broker" && parts.size() == 2) {
        // A local broker in place of the build's, for every region and run
        // mode: the registration's slot then always leads to it. The next
        // load or save chooses it.
        if (parts[1].compare(0, 8, "mqtts://") != 0)
            return "error the broker's address must start with mqtts://";
        for (int index = 0; index < 4; index++)
            bx_app_testing_set_broker_url(index, parts[1].c_str());
        return "ok";
    }
    if (parts[0] == "hold" && parts.size() == 2 && (parts[1] == "on" || parts[1] == "off")) {
        // The cloud client's routine stops at the top of its next pass, so
        // neither its connect timer nor its events run: a test starts a
        // broker and subscribes its recorder before the printer can log in.
        const bool hold = parts[1] == "on";
        bx_app_testing_hold_routine(hold);
        if (hold) {
            for (int waited_ms = 0; !bx_app_testing_routine_held(); waited_ms += 10) {
                if (waited_ms >= 10000) {
                    bx_app_testing_hold_routine(false);
                    return "error the cloud client did not stop within 10 s";
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        return "ok";
    }
    if (parts[0] == "load" && parts.size() == 1)
        return bx_app_load_connect_info() == 0 ? "ok" : "error no registration loaded (see the log)";
    if (parts[0] == "save" && parts.size() == 7) {
        std::string pem[3];
        for (int i = 0; i < 3; i++)
            if (!read_whole(parts[4 + i], &pem[i]))
                return "error cannot read " + parts[4 + i];
        int result = bx_app_save_connect_info(parts[1].c_str(), parts[2].c_str(), parts[3].c_str(), pem[0].c_str(),
                                              pem[1].c_str(), pem[2].c_str());
        return result == 0 ? "ok" : "error the registration was not saved";
    }
    return "error cloud state | cloud task | cloud broker URL | cloud hold on|off | cloud load | cloud save DEVICE_ID DEVICE_KEY MACHINE_CODE CA CERT KEY";
}
