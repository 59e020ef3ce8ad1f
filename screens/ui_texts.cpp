// The texts of the touch screen. The spellings are those the screens have
// always shown, odd ones, trailing blanks and full-width marks included.
#include "screens/ui_texts.h"

#include "screens/ui_services.h"
#include "ui/lvgl/lvgl.h"
#include "ui/ui_printer_api.h"

#include <cstdio>

namespace {

// Keeps both languages of one text side by side in the source; build_table splits them into the
// two rows used for lookup.
struct TextPair {
    const char* chinese;
    const char* english;
};

// A text's position is its id, and the trailing numbers only repeat it. Inserting or removing a
// row in the middle would shift every later id, so new texts belong at the end together with a
// larger UI_TEXTS_USED. Equal texts are kept as separate entries because each id may change on its
// own: 45 and 103 share their English wording but differ in Chinese. Line breaks inside a text are
// part of the layout and may exist in one language only, as in 187.
constexpr TextPair texts[UI_TEXTS_USED] = {
    {"语言", "Language"}, // 0
    {"下一步", "Next"}, // 1
    {"网络", "Network"}, // 2
    {"可用WiFi", "Available wlan"}, // 3
    {"跳过", "Skip"}, // 4
    {"进入使用引导？", "Start Operation Guide"}, // 5
    {"是", "YES"}, // 6
    {"否", "NO"}, // 7
    {"插入 U 盘", "Insert U-Disk"}, // 8
    {"根据图示正确插入 U 盘", "Insert the U-Disk correctly according to the diagram"}, // 9
    {"自检归零", "Self Test"}, // 10
    {"第一步", "Step1"}, // 11
    {"X轴归零", "X Axis Detction"}, // 12
    {"第二步", "Step2"}, // 13
    {"Y轴归零", "Y Axis Detction"}, // 14
    {"第三步", "Step3"}, // 15
    {"Z轴归零", "Z Axis Detction"}, // 16
    {"完成", "Finish"}, // 17
    {"打印", "Print"}, // 18
    {"工具", "Tools"}, // 19
    {"设置", "Settings"}, // 20
    {"本地", "Local"}, // 21
    {"U盘", "U-DISK"}, // 22
    {"历史记录", "History"}, // 23
    {"存储", "Storage"}, // 24
    {"升序", "Ascend"}, // 25
    {"倒序", "Descend"}, // 26
    {"名称", "Name"}, // 27
    {"日期", "Date"}, // 28
    {"大小", "Size"}, // 29
    {"喷嘴温度", "Nozzle Temp"}, // 30
    {"热床温度", "Hotbed Temp"}, // 31
    {"切片时间", "Print Time"}, // 32
    {"材料", "Filament"}, // 33
    {"空表格", "Empty Table"}, // 34
    {"空历史记录", "Empty History"}, // 35
    {"暂停打印", "Pause Printing"}, // 36
    {"确定是否暂停打印？", "Are you sure you want to pause printing?"}, // 37
    {"取消", "Cancel"}, // 38
    {"暂停", "Pause"}, // 39
    {"停止", "Stop"}, // 40
    {"停止打印", "Stop Printing"}, // 41
    {"确定是否停止打印？", "Are you sure you want to stop printing?"}, // 42
    {"正在恢复", "Resuming"}, // 43
    {"已停止打印", "Stopped printing"}, // 44
    {"暂停中，等待缓存命令完成。", "Paused, waiting for cache command to complete."}, // 45
    {"平稳模式", "Stable"}, // 46
    {"标准模式", "Standard"}, // 47
    {"运动模式", "Sport"}, // 48
    {"移动轴", "Move"}, // 49
    {"风扇", "Fan"}, // 50
    {"网络", "Network"}, // 51
    {"模块校准", "Module Calibration"}, // 52
    {"售后支持", "Support"}, // 53
    {"更多设置", "More Settings"}, // 54
    {"使用指导", "Guide"}, // 55
    {"声音", "Key Sound"}, // 56
    {"断料检测", "Filament Detection"}, // 57
    {"摄像头", "Camera"}, // 58
    {"息屏时间", "Screen Off"}, // 59
    {"语言", "Language"}, // 60
    {"设备信息", "About Machine"}, // 61
    {"日志", "Log"}, // 62
    {"恢复出厂设置", "System Restore"}, // 63
    {"关闭电机", "Motor-Off"}, // 64
    {"全部归零", "All Home"}, // 65
    {"正在归零，请稍等", "Homing Plese Wait..."}, // 66
    {"预热", "Preheat"}, // 67
    {"换丝", "Filament"}, // 68
    {"控制", "control"}, // 69
    {"自动调平", "Auto-Level"}, // 70
    {"振动补偿", "Vibration Compensation"}, // 71
    {"流量校准", "Flow Cailbration"}, // 72
    {"即将探测平台，确认是否继续", "Are you sure you want to probe hotbed？"}, // 73
    {"第一步", "Step1"}, // 74
    {"正在预热", "Preheating Nozzle"}, // 75
    {"第二步", "Step2"}, // 76
    {"清理喷嘴", "Wiping Nozzle"}, // 77
    {"第三步", "Step3"}, // 78
    {"探测平台", "Probe"}, // 79
    {"即将共振检测，确认是否继续？", "Are you sure you want to detect resonance frequency?"}, // 80
    {"即将流量校准，确认是否继续？", "Are you sure you want to Calibrate Flow?"}, // 81
    {"联系售后", "After-sale Service"}, // 82
    {"关注Facebook", "Follow us on Facebook"}, // 83
    {"关注Youtube", "Follow us on YouTube"}, // 84
    {"设备名称", "Device Name"}, // 85
    {"设备型号", "Device Model"}, // 86
    {"固件版本", "Firmware Version"}, // 87
    {"打印尺寸", "Print Size"}, // 88
    {"开关", "Switch"}, // 89
    {"速度", "Speed"}, // 90
    {"确定", "Confirm"}, // 91
    {"是否进入使用引导?", "Are you sure you want to start Operation Guide?"}, // 92
    {"固件版本", "Firmware Upgrade"}, // 93
    {"发现新版本，确定是否更新?", "Are you sure you want to upgrade the firmware?"}, // 94
    {"恢复出厂设置", "System Restore"}, // 95
    {"即将恢复出厂设置，清除机器设置，本地存储等内容，确认是否执行？", "All settings and files on this machine will be deleted. Are you sure you want to continue?"}, // 96
    {"位置校准", "Position Calibration"}, // 97
    {"保存", "Save"}, // 98
    {"喷嘴", "Nozzle"}, // 99
    {"热床", "Hotbed"}, // 100
    {"温度", "Temp"}, // 101
    {"冷却", "Cooling"}, // 102
    {"已暂停，正在执行缓存命令", "Paused, waiting for cache command to complete."}, // 103
    {"已停止打印", "Stopped printing"}, // 104
    {"机器正在共振检测\n请不要触碰机器", "Detecting the resonance,don't touch the Printer. "}, // 105
    {"加载", "Extrude"}, // 106
    {"回抽", "Retract"}, // 107
    {"喷嘴温度", "Extrusion Temp"}, // 108
    {"打印完成", "Print Complete"}, // 109
    {"Z轴补偿", "Z offset"}, // 110
    {"正在恢复出厂设置，请勿关闭电源。完成后将自动重启。", "System restoring，please don’t power off. Automatically restart after completion."}, // 111
    {"根据图示，将合适耗材插入打印头中。点击加载按钮，喷嘴出现耗材表示已成功进料", "Insert the filament into the print head, click extrude button until the filament is extruded."}, // 112
    {"进料", "Load Filament"}, // 113
    {"振动补偿", "Vibration Compensation"}, // 114
    {"流量校准", "Flow calibration"}, // 115
    {"选择打印正常线段对应的数字 并点击确定保存", "Select the number corresponding to the normal line printed, and click OK to save."}, // 116
    {"打印示范模型", "Print the model?"}, // 117
    {"打印你的想象", "Print what you imagine"}, // 118
    {"开启3D打印之旅", "Enjoy Your 3D Printing"}, // 119
    {"WLAN", "WLAN"}, // 120
    {"自动调平失败", "Auto-leveling failed"}, // 121
    {"请先检查调平传感器，然后再次尝试。", "Please check the leveling sensor and try again."}, // 122
    {"网络连接失败", "Failed to setup Network"}, // 123
    {"WiFi连接成功", "WiFi connected"}, // 124
    {"正在恢复打印", "Resuming"}, // 125
    {"PID校准", "PID calibrate"}, // 126
    {"即将进行PID校准，该操作需要较长时间，确认是否执行？", "PID calibration is about to take a long time. Do you want to perform it?"}, // 127
    {"正在校准PID，请等待", "Calibrating PID, please wait."}, // 128
    {"PID校准已完成", "PID calibration completed"}, // 129
    {"连接失败，请重试", "Connection failed, please try again"}, // 130
    {"连接成功", "Connection Successful"}, // 131
    {"连接中，请稍等", "Connecting,please wait"}, // 132
    {"检查输入，请重试", "Check input, please try again"}, // 133
    {"重置WIFI", "Reset WiFi"}, // 134
    {"即将重置WIFI，确认是否执行？", "About to reset WiFi, confirm whether to execute?"}, // 135
    {"断料检测", "Material Breakage"}, // 136
    {"请检查耗材安装是否正常。", "Please replace the material."}, // 137
    {"重置", "Restore"}, // 138
    {"导出日志到U盘", "Export logs to U-disk"}, // 139
    {"是否导出日志到U盘？", "Are you sure you want to export logs to U-disk?"}, // 140
    {"已导出日志到U盘。", "Exported logs to U-disk."}, // 141
    {"日志导出失败,请检查U盘是否插入。", "Log export failed, please check whether the U disk is inserted."}, // 142
    {"归零失败，请检查限位开关", "Homing failed, please check the limit switch"}, // 143
    {"U盘读取异常", "U-disk abnormal"}, // 144
    {"热床加热异常\n请检查热床和接线", "Hotbed heating abnormally, please check it and wiring"}, // 145
    {"打印头加热异常\n请检查打印头加热棒和接线", "Nozzle heating abnormally, please check it and wiring"}, // 146
    {"热床NTC异常\n请检查热床NTC和接线", "Hotbed NTC abnormal, please check it and wiring"}, // 147
    {"打印头NTC异常\n请检查打印头NTC和接线", "Nozzle NTC abnormal, please check it and wiring"}, // 148
    {"PID校准失败", "PID calibration failure"}, // 149
    {"振动补偿过程异常\n请检查加速度计和接线", "The vibration compensation process abnormal. Please check the Accelerometer gyroscope module and wiring"}, // 150
    {"地区", "Area"}, // 151
    {"全球", "Global"}, // 152
    {"中国", "China"}, // 153
    {"即将探测共振频率，请将打印机摆放平稳、遊免其他共振来源", "It is about to start Resonance compensation. Please place the printer smoothly and avoid other sources of esonance."}, // 154
    {"打开BrindlexAPP，获取更多精品模型", "open brindlex app，Get boutique models"}, // 155
    {"复制到本地存储", "Copy to local storage"}, // 156
    {"云平台", "Cloud"}, // 157
    {"导出", "Export"}, // 158
    {"删除", "Delete"}, // 159
    {"导出文件中", "Exporting Files"}, // 160
    {"确认是否删除此文件？", "Are you sure you want to delete this file？"}, // 161
    {"文件复制中", "Copying files"}, // 162
    {"本地储存空间不足，请删除文件", "Insufficient local storage capacity, please delete the files"}, // 163
    {"断料检测", "Filament"}, // 164
    {"云平台", "Cloud"}, // 165
    {"BrindlexAPP", "Brindlex APP"}, // 166
    {"未连接", "Unconnected"}, // 167
    {"打印机蓝牙名称：", "Bluetooth Name:"}, // 168
    {"安装APP", "Install APP"}, // 169
    {"扫码安装BrindlexAPP，一键启动打印，随时查看打印状态", "Scan and install the Brindlex APP, start one-click printing, and check the printing status anywhere."}, // 170
    {"绑定账户", "Bind Account"}, // 171
    {"打开APP，扫码完成绑定", "Open the app and scan the code to bind printer"}, // 172
    {"重置网络", "Reset Network"}, // 173
    {"更多信息", "More Info"}, // 174
    {"校准热床PID", "Calibrate Hotbed PID"}, // 175
    {"校准喷嘴PID", "Calibrate Nozzle PID"}, // 176
    {"提示：调整风扇转速将影响打印", "Tip: Adjusting the fan speed will affect printing"}, // 177
    {"X轴归零失败，可能原因：\n1. X轴限位开关异常，请检查传感器或接线\n2.X轴电机异常，请检查电机或接线", "X-axis zeroing failed,\n possible cause:\n1. The X-axis limit sensor is abnormal. Please check the sensor and  wiring\n2. The X-axis motor is abnormal, please check the motor and wiring"}, // 178
    {"警告：在关机状态下排查异常", "Warning: Troubleshooting in switch-off state"}, // 179
    {"Y轴归零失败，可能原因：\n1. Y轴限位开关异常，请检查传感器或接线\n2.Y轴电机异常，请检查电机或接线", "Y-axis zeroing failed,\n possible cause:\n1. The Y-axis limit sensor is abnormal. Please check the sensor and  wiring\n2. The Y-axis motor is abnormal, please check the motor and wiring"}, // 180
    {"Z轴归零失败，可能原因：\n1. 调平传感器异常，请检查传感器或接线\n2.Z轴电机异常，请检查电机或接线", "Z-axis zeroing failed,\n possible cause:\n1. The leveling sensor is abnormal. Please check the sensor and  wiring\n2. The Z-axis motor is abnormal, please check the motor and wiring"}, // 181
    {"移动轴请先归零", "Please home the axis before moving"}, // 182
    {"偏移开关模块位置异常\n请校准喷嘴和模块的位置", "The module is abnormal. Please calibrate the position of the nozzle and module"}, // 183
    {"振动补偿过程异常\n请检查X轴加速度计和接线", "The vibration compensation process abnormal. Please check the X-axis Accelerometer gyroscope module and wiring"}, // 184
    {"振动补偿过程异常\n请检查Y轴加速度计和接线", "The vibration compensation process abnormal. Please check the Y-axis Accelerometer gyroscope module and wiring"}, // 185
    {"调平异常\n请检查调平传感器和接线", "Auto leveling abnormal，please check leveling sensor and wiring"}, // 186
    {"喷嘴温度低，开始加热", "The nozzletemp is low\nStart to heat up"}, // 187
    {"WiFi属性", "WiFi Attributes"}, // 188
    {"WiFi状态", "WiFi status"}, // 189
    {"IP", "IP"}, // 190
    {"网关", "Gateway"}, // 191
    {"信号强度", "Signal"}, // 192
    {"连接", "Connected"}, // 193
    {"发现新版本，确认是否更新？", "Find new firmware version，are you sure you want to update?"}, // 194
    {"正在更新固件，请将机器保持通电状态。更新完成后将自动重启。", "Updating firmware, please keep the printer powered on.It will automatically restart after updating."}, // 195
    {"wifi 测试", "wifi Testing"}, // 196
    {"wifi 模组正常", "wifi module normal"}, // 197
    {"wifi 模组异常", "wifi module abnormal"}, // 198
    {"emmc 正常", "emmc normal"}, // 199
    {"emmc 异常", "emmc abnormal"}, // 200
    {"wifi 信号强度", "wifi signal strength"}, // 201
    {"测试下载速度", "Test download speed"}, // 202
    {"正在更新固件，请将机器保持通电状态。更新完成后将自动重启。", "Updating firmware, please keep the printer powered on.It will automatically restart after updating."}, // 203
    {"正在恢复出厂设置，请勿关闭电源。完成后将自动重启。", "System restoring，please don’t power off. Automatically restart after completion."}, // 204
    {"设备注册", "Device registration"}, // 205
    {"振动结束后点击“完成”退出", "When the vibration is completed, click ‘Finish’ to exit"}, // 206
    {"已连接", "Connected"}, // 207
    {"确定并重启", "Confirm and restart"}, // 208
    {"偏移开关模块位置异常\n请校准喷嘴和模块的位置", "The module is abnormal. Please calibrate the position of the nozzle and module"}, // 209
    {"固件更新失败", "Firmware update failed"}, // 210
    {"固件解压失败", "Firmware decompression failed."}, // 211
    {"固件解压中，请稍等", "Firmware decompression\nplease wait."}, // 212
    {"固件解压失败", "Firmware decompression\nfailed."}, // 213
    {"MD5校验失败", "MD5 check failed."}, // 214
    {"固件下载失败", "Firmware download failed"}, // 215
    {"固件下载中，请稍等", "Downloading firmware\nplease wait"}, // 216
    {"固件更新中，请稍等", "Firmware update\nplease wait"}, // 217
    {"机器正在重启，请稍等", "The machine is restarting,\nplease wait"}, // 218
    {"U盘储存空间不足，请删除文件", "Insufficient U-disk capacity, please delete the files"}, // 219
    {"请插入U盘", "Please insert U-disk"}, // 220
    {"打印中断，是否恢复打印？", "Printing interrupted. Do you want to resume printing?"}, // 221
    {"扫描中，请稍等", "Scanning, please wait"}, // 222
    {"扫描成功", "Scan successful"}, // 223
    {"扫描失败", "Scan failed"}, // 224
    {"文件下载失败", "File download failed"}, // 225
    {"文件下载中，请稍等", "File download in progress\n           please wait"}, // 226
    {"不熄屏", "Never"}, // 227
    {"请先将打印机连接到网络", "Please connect the printer to the network first"}, // 228
    {"文件切片中，请稍等", "File slicing, please wait a moment"}, // 229
    {"文件复制失败", "File copy failed"}, // 230
    {"正在导出日志，请等待。", "Exporting logs, please wait."}, // 231
    {"固件校验失败", "Firmware verification failed"}, // 232
    {"固件校验中，请稍等", "Firmware verification\nplease wait"}, // 233
    {"打印中无法进行此操作，请先停止打印", "Not available during a print: stop the print first"}, // 234
    {"文件已不存在", "The file no longer exists"}, // 235
};

// The table's two rows built from the pairs above, the unused ids left null.
struct Table {
    // Indexed by language first and id second, so switching language means choosing the other row
    // while the ids stay the same.
    const char* rows[2][UI_TEXT_IDS];
};
// Runs during compilation, so the finished table is constant data and is ready before any start-up
// code asks for a text. It also means that a UI_TEXTS_USED larger than UI_TEXT_IDS fails to
// compile, because the loop would write past a row.
constexpr Table build_table()
{
    // The empty braces set every pointer to null, which is how ids from UI_TEXTS_USED upward come
    // to have no text.
    Table table{};
    for (int id = 0; id < UI_TEXTS_USED; ++id) {
        // For id 20 this puts "设置" in the Chinese row and "Settings" in the English one. The
        // lookup reads row 0 for Chinese and row 1 otherwise, so the two language constants have
        // to stay 0 and 1. Only the pointers are copied; the literals live as long as the program.
        table.rows[UI_LANGUAGE_CHINESE][id] = texts[id].chinese;
        table.rows[UI_LANGUAGE_ENGLISH][id] = texts[id].english;
    }
    return table;
}
constexpr Table table = build_table();

// Filled from the front; only the first listener_count entries are meaningful.
UiLanguageListener listeners[UI_LANGUAGE_LISTENERS_MAX];
int listener_count = 0;

// Calls the listeners in the order they were registered. The argument is 0 whatever the language,
// so a listener has to take the language from ui_language or simply fetch its texts again. The
// count is read anew on each turn, so a listener added during the run is also called, and a reset
// during the run ends it.
void run_listeners()
{
    for (int i = 0; i < listener_count; ++i)
        listeners[i](0);
}

// The event is delivered directly, so the main screen's handlers have finished when this returns.
void refresh_main_screen()
{
    lv_obj_t* main = ui_main_screen_obj();
    // The language can be set before the screens are built, or after the registry was reset, and
    // then there is no main screen to refresh.
    if (main != nullptr)
        lv_event_send(main, LV_EVENT_REFRESH, nullptr);
}

} // namespace

// Refers to the table without copying it: other files can index it with its full dimensions, while
// the table object itself stays private to this file. Direct users get no range check and no
// choice of language; ui_text adds both.
const char* const (&ui_text_table)[2][UI_TEXT_IDS] = table.rows;

// English applies until a language is set.
int ui_language = UI_LANGUAGE_ENGLISH;

// Looks the id up in the row of the language in force. The result is null both for an id outside
// the table, such as -1, and for one inside it that has no text yet, so a caller with a computed
// id has to check. With English in force, 235 gives "The file no longer exists". The pointer is to
// constant text and must not be freed; after a language change it still points to the old
// language, so widgets need to fetch their text again.
const char* ui_text(int id)
{
    if (id < 0 || id >= UI_TEXT_IDS)
        return nullptr;
    // Any value other than Chinese reads the English row, so the row index stays within 0 and 1
    // whatever ui_language holds.
    return ui_text_table[ui_language == UI_LANGUAGE_CHINESE ? 0 : 1][id];
}

// Adds a function to be called on each language change; gives 0 when it was added and -1 for null
// or a full list. The list is not searched for duplicates, so a function registered twice is
// called twice per change. Single listeners cannot be taken out again, only the whole list.
int ui_language_listen(UiLanguageListener listener)
{
    if (listener == nullptr || listener_count >= UI_LANGUAGE_LISTENERS_MAX)
        return -1;
    listeners[listener_count++] = listener;
    return 0;
}

int ui_language_listener_count()
{
    return listener_count;
}

// Needed before the interface is built again: otherwise the pages would add their listeners a
// second time and use up the fixed number of places. Only the count goes back to 0; the old
// pointers are overwritten as new listeners arrive.
void ui_language_listeners_reset()
{
    listener_count = 0;
}

// Applies a given language without sending anything to the printer, unlike ui_language_change. The
// new value is stored before the listeners run, since they fetch their texts through it.
void ui_language_set(int language)
{
    // Values above 1 fall back to Chinese, so 2 becomes Chinese while 0 and 1 are taken as they
    // are.
    ui_language = language > 1 ? UI_LANGUAGE_CHINESE : language;
    run_listeners();
    refresh_main_screen();
    // Passes on the stored value and not the parameter, so the runtime state shows the language
    // after the fallback.
    ui_runtime_note_language(ui_language);
}

// Announces a language that is already in ui_language; the argument is ignored, so the caller has
// to store the new value first. The pages are updated before the commands go out, and the runtime
// state is told last.
void ui_language_change(int /*unused*/)
{
    run_listeners();
    // Large enough for any int: "M8804 S" takes 7 characters, the longest 32-bit number 11 with
    // its sign, and the terminator 1, which makes 19 of 20.
    char line[20] = {};
    std::snprintf(line, sizeof line, "M8804 S%d", ui_language);
    // With ui_language at 1 the line sent is "M8804 S1". The M8800 after it is a separate command
    // without a parameter, sent once the language command has been handed over.
    ui_api_send_gcode(line);
    ui_api_send_gcode("M8800");
    refresh_main_screen();
    ui_runtime_note_language(ui_language);
}
