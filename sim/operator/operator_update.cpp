/*
 * Turns the words of an update request into calls on the firmware-update page's code or on the
 * simulated installer, and answers with one line of text. The first word picks the branch, and a
 * verb that fits none falls through to the usage line at the end. Nothing is kept here between
 * requests: offer, progress and script live behind the calls.
 */
#include "sim/operator/operator_update.h"

#include "screens/settings/ui_fwupdate.h"
#include "sim/devices/sim_installer.h"

#include <cstdlib>
#include <sstream>

std::string operator_update_request(const std::string& request)
{
    std::istringstream words(request);
    std::string verb;
    words >> verb;
    if (verb == "offer") {
        std::string url, md5, size;
        // Nine digits at most keep the size within int32_t (999999999 is below 2147483647); a sign
        // or a unit, as in "10k", is refused.
        if (!(words >> url >> md5 >> size) || size.find_first_not_of("0123456789") != std::string::npos ||
            size.size() > 9)
            return "error use: update offer URL MD5 SIZE";
        ui_fwupdate_set_offer(UiFwupdateOffer{url, md5, static_cast<int32_t>(std::atoi(size.c_str()))});
        ui_fwupdate_get_progress();
        return "ok";
    }
    if (verb == "status") {
        UiFwupdateStatus status = ui_fwupdate_status();
        return "stage=" + status.stage + " percent=" + std::to_string(status.percent) +
               " code=" + std::to_string(status.code) + " notice=" + status.notice;
    }
    if (verb == "view") {
        UiFwupdateStatus status = ui_fwupdate_status();
        std::string texts;
        for (int text : status.texts)
            texts += (texts.empty() ? "" : ",") + std::to_string(text);
        return "overlay=" + std::to_string(status.overlay ? 1 : 0) + " texts=" + texts +
               " udisk=" + std::to_string(status.udisk_step) + " held=" + std::to_string(status.held ? 1 : 0);
    }
    if (verb == "script") {
        std::string script;
        std::getline(words, script);
        // getline keeps the blank that follows the verb, so it is cut here; blanks inside the
        // script stay.
        size_t start = script.find_first_not_of(' ');
        if (start == std::string::npos)
            return "error use: update script STEP;STEP...";
        return SimInstaller::set_script(script.substr(start)) ? "ok" : "error cannot write the script";
    }
    return "error use: update offer URL MD5 SIZE | update status | update view | update script STEP;STEP...";
}
