// Small helpers the screen tests share: what an object shows, and the
// G-code lines the interface queued.
#pragma once

#include "host/command_queues.h"

#include "ui/lvgl/lvgl.h"

#include <string>
#include <vector>

using Lines = std::vector<std::string>;

// The warning the pages that move the printer show while it is switched off.
inline constexpr const char* SWITCH_OFF_HINT = "Warning: Troubleshooting in switch-off state";

inline bool hidden(const lv_obj_t* obj)
{
    return lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN);
}

inline bool clickable(const lv_obj_t* obj)
{
    return lv_obj_has_flag(obj, LV_OBJ_FLAG_CLICKABLE);
}

// The picture an image shows ("" when none).
inline std::string src_of(lv_obj_t* image)
{
    const void* src = lv_img_get_src(image);
    return src != nullptr ? static_cast<const char*>(src) : "";
}

// The lines waiting in one of the host's inboxes, taken.
inline std::vector<std::string> take_lines(HostInbox<std::string>& inbox)
{
    std::vector<std::string> lines;
    std::string line;
    while (inbox.pop_front(&line))
        lines.push_back(line);
    return lines;
}
