/*
 * Describes the interface's pictures as constant data: a row ties a file name to a width and
 * height in pixels, a look and a symbol, and nothing is painted here. A caller either walks the
 * whole array through picture_table or fetches one row by name through find_picture; both hand out
 * pointers into the same array. The look and symbol are the kind of values draw_built takes, where
 * the look can alter the form as well as the colours: a switch's knob sits right for Look::ON, and
 * a dot becomes a ring for Look::INACTIVE. The rows are constant and no call changes anything, so
 * the two functions can be called in any order and as often as needed.
 */
#include "sim/pictures/picture_table.h"

#include "sim/pictures/icon_font.h"

#include <cstring>

namespace sim_pictures {

namespace {

// The text keyboard's symbols, larger than a plate's usual: the keys are
// small, and "abc" and "123" are wide and low.
constexpr int KEY_SYMBOL = 26;
// Given to the letters and digits keys in their released, pressed and selected looks, so that a
// key's symbol keeps its size when its state changes. The value is larger than the key's height of
// 36, which suits only a symbol that is low within its square. Taken as the em of draw_glyph, 40
// pixels over the 24-unit grid make about 1.67 pixels a unit, so a symbol up to 21 units high
// takes 35 pixels and still fits, while one filling all 24 units would need 40 and be cut off.
// Check a symbol's height before giving it this size.
constexpr int MODE_SYMBOL = 40;
// The symbols key has its own size because the larger one above is meant for wide, low symbols. At
// 28 the whole square fits the 60 x 36 key whatever the symbol's proportions: centred, it leaves
// (36 - 28) / 2 = 4 pixels above and below, and 16 at either side. It is used by the three looks
// of that key, which must stay equal or the symbol would appear to grow or shrink when the key is
// pressed or chosen.
constexpr int SYMBOLS_SYMBOL = 28;

// clang-format off
const PictureSpec kPictures[] = {
    // Status bar (18 x 18): bed, nozzle, U-disk, Wi-Fi by signal, without
    // internet (also at start) and not connected.
    {"1.png", 18, 18, Look::ICON, built(Shape::HEATED_BED)},
    {"2.png", 18, 18, Look::ICON, built(Shape::NOZZLE)},
    {"235.png", 18, 18, Look::ICON, glyph(icon::USB)},
    {"231.png", 18, 18, Look::ICON, glyph(icon::WIFI_FULL)},
    {"232.png", 18, 18, Look::ICON, glyph(icon::WIFI_MIDDLE)},
    {"233.png", 18, 18, Look::ICON, glyph(icon::WIFI_LOW)},
    {"234.png", 18, 18, Look::INACTIVE, glyph(icon::WIFI_DISCONNECTED)},
    {"243.png", 18, 18, Look::ICON, glyph(icon::WIFI_NO_INTERNET)},
    // Main screen's tab bar (90 x 68), shown and not: the screen writes the
    // shown tab's caption under its icon.
    {"20.png", 90, 68, Look::TAB_ACTIVE, built(Shape::PRINTER)},
    {"21.png", 90, 68, Look::TAB_INACTIVE, built(Shape::PRINTER)},
    {"22.png", 90, 68, Look::TAB_ACTIVE, glyph(icon::TOOLS)},
    {"23.png", 90, 68, Look::TAB_INACTIVE, glyph(icon::TOOLS)},
    {"24.png", 90, 68, Look::TAB_ACTIVE, glyph(icon::SETTINGS)},
    {"25.png", 90, 68, Look::TAB_INACTIVE, glyph(icon::SETTINGS)},
    // File browser: its tabs (68 x 50, captioned like the main bar), rows,
    // sorting, paging, empty lists.
    {"217.png", 68, 50, Look::TAB_INACTIVE, glyph(icon::LOCAL_STORE)},
    {"218.png", 68, 50, Look::TAB_ACTIVE, glyph(icon::LOCAL_STORE)},
    {"219.png", 68, 50, Look::TAB_INACTIVE, glyph(icon::HISTORY)},
    {"220.png", 68, 50, Look::TAB_ACTIVE, glyph(icon::HISTORY)},
    {"221.png", 68, 50, Look::TAB_INACTIVE, glyph(icon::CLOUD)},
    {"222.png", 68, 50, Look::TAB_ACTIVE, glyph(icon::CLOUD)},
    {"223.png", 68, 50, Look::TAB_INACTIVE, glyph(icon::USB)},
    {"224.png", 68, 50, Look::TAB_ACTIVE, glyph(icon::USB)},
    {"32.png", 30, 30, Look::ICON, glyph(icon::FILE)},
    {"33.png", 30, 30, Look::ICON, glyph(icon::FOLDER)},
    {"73.png", 30, 30, Look::INACTIVE, glyph(icon::FILE)},  // a history file that is gone
    {"34.png", 72, 72, Look::RELEASED, glyph(icon::FOLDER_UP)},
    {"37.png", 16, 16, Look::ICON, glyph(icon::CHEVRON_RIGHT)},
    {"38.png", 30, 30, Look::RELEASED, glyph(icon::SORT)},
    {"57.png", 30, 30, Look::PRESSED, glyph(icon::SORT)},
    {"58.png", 30, 30, Look::DISABLED, glyph(icon::SORT)},
    {"74.png", 16, 16, Look::ICON, glyph(icon::HELP)},
    {"212.png", 16, 16, Look::ACTIVE, glyph(icon::CHECK)},  // the chosen sort order
    {"35.png", 72, 72, Look::RELEASED, glyph(icon::PAGE_UP)},
    {"41.png", 72, 72, Look::PRESSED, glyph(icon::PAGE_UP)},
    {"44.png", 72, 72, Look::DISABLED, glyph(icon::PAGE_UP)},
    {"36.png", 72, 72, Look::RELEASED, glyph(icon::PAGE_DOWN)},
    {"42.png", 72, 72, Look::PRESSED, glyph(icon::PAGE_DOWN)},
    {"45.png", 72, 72, Look::DISABLED, glyph(icon::PAGE_DOWN)},
    {"215.png", 72, 72, Look::RELEASED, glyph(icon::BACK)},
    {"39.png", 272, 130, Look::PICTURE, glyph(icon::USB)},
    {"70.png", 272, 130, Look::PICTURE, glyph(icon::FOLDER_OPEN)},
    {"71.png", 272, 130, Look::PICTURE, glyph(icon::HISTORY)},
    {"72.png", 200, 200, Look::PICTURE, built(Shape::PRINTER)},
    // Why a history file cannot be opened, in the screen's language (Chinese,
    // English): a sentence, as no symbol says it.
    {"237.png", 160, 100, Look::PICTURE, hint("文件已被移动或删除，无法打印")},
    {"238.png", 160, 100, Look::PICTURE, hint("The file was moved or deleted and cannot be printed")},
    // Preview and printing pages.
    {"50.png", 230, 48, Look::PICTURE, built(Shape::BUILD_PLATE)},
    {"90.png", 230, 110, Look::PICTURE, glyph(icon::MODEL_3D)},  // a file without a thumbnail
    {"52.png", 32, 32, Look::RELEASED, glyph(icon::BACK)},
    {"216.png", 32, 32, Look::RELEASED, glyph(icon::MORE)},
    {"53.png", 24, 24, Look::ICON, built(Shape::HEATED_BED)},
    {"54.png", 24, 24, Look::ICON, built(Shape::NOZZLE)},
    {"55.png", 24, 24, Look::ICON, glyph(icon::SPEED)},
    {"56.png", 24, 24, Look::ICON, glyph(icon::Z_GAP)},
    {"225.png", 24, 24, Look::ICON, built(Shape::FAN)},
    {"226.png", 24, 24, Look::ICON, built(Shape::SPOOL)},
    {"59.png", 114, 48, Look::RELEASED, glyph(icon::PLAY)},  // resume
    {"60.png", 114, 48, Look::PRESSED, glyph(icon::PLAY)},
    {"62.png", 114, 48, Look::RELEASED, glyph(icon::PAUSE)},
    {"63.png", 114, 48, Look::PRESSED, glyph(icon::PAUSE)},
    {"65.png", 114, 48, Look::RELEASED, glyph(icon::STOP)},
    {"66.png", 114, 48, Look::PRESSED, glyph(icon::STOP)},
    {"76.png", 16, 16, Look::ICON, glyph(icon::TIMER)},
    {"77.png", 16, 16, Look::ICON, glyph(icon::PROGRESS)},
    {"84.png", 24, 24, Look::ON, glyph(icon::PASSED)},  // the print is complete
    // Popups: close, check marks, value steps.
    {"46.png", 48, 48, Look::RELEASED, glyph(icon::CLOSE)},
    {"47.png", 48, 48, Look::PRESSED, glyph(icon::CLOSE)},
    {"49.png", 24, 24, Look::ACTIVE, glyph(icon::CHECK)},
    {"78.png", 60, 48, Look::RELEASED, glyph(icon::ARROW_UP)},  // Z offset raised
    {"80.png", 60, 48, Look::PRESSED, glyph(icon::ARROW_UP)},
    {"82.png", 60, 48, Look::DISABLED, glyph(icon::ARROW_UP)},
    {"79.png", 60, 48, Look::RELEASED, glyph(icon::ARROW_DOWN)},  // Z offset lowered
    {"81.png", 60, 48, Look::PRESSED, glyph(icon::ARROW_DOWN)},
    {"83.png", 60, 48, Look::DISABLED, glyph(icon::ARROW_DOWN)},
    // The screens write their captions over these buttons.
    {"239.png", 208, 48, Look::RELEASED, plate()},
    {"240.png", 208, 48, Look::RELEASED, plate()},
    {"common_cancel.png", 100, 44, Look::OFF, plate()},
    {"common_cancel_pressed.png", 100, 44, Look::PRESSED, plate()},
    {"common_confirm.png", 100, 44, Look::RELEASED, plate()},
    {"common_confirm_pressed.png", 100, 44, Look::PRESSED, plate()},
    {"common_confirm2.png", 100, 44, Look::ALERT, plate()},  // confirms the system restore
    {"common_confirm2_pressed.png", 100, 44, Look::PRESSED, plate()},
    {"common_add.png", 60, 48, Look::RELEASED, glyph(icon::ADD)},
    {"common_add_pressed.png", 60, 48, Look::PRESSED, glyph(icon::ADD)},
    {"common_reduce.png", 60, 48, Look::RELEASED, glyph(icon::REMOVE)},
    {"common_reduce_pressed.png", 60, 48, Look::PRESSED, glyph(icon::REMOVE)},
    // A switch has six states; the screens name these two for all of them.
    {"common_switch_off.png", 44, 24, Look::OFF, built(Shape::SWITCH)},
    {"common_switch_on.png", 44, 24, Look::ON, built(Shape::SWITCH)},
    {"common_right_arrow.png", 12, 20, Look::ICON, glyph(icon::CHEVRON_RIGHT, 20)},
    // Steps of the levelling, self-test and guide pages: the screen writes
    // the step's number over the one not started.
    {"common_incomplete.png", 24, 24, Look::INACTIVE, glyph(icon::NOT_STARTED)},
    {"common_afoot.png", 34, 34, Look::ACTIVE, glyph(icon::IN_PROGRESS)},
    {"common_complete.png", 24, 24, Look::ON, glyph(icon::PASSED)},
    // Numeric keypad: confirm and delete on keys that colour themselves.
    {"68.png", 40, 30, Look::ICON, glyph(icon::BACKSPACE)},
    {"211.png", 40, 30, Look::ICON, glyph(icon::BACKSPACE)},
    {"69.png", 40, 30, Look::ICON, glyph(icon::DONE)},
    {"210.png", 40, 30, Look::ICON, glyph(icon::DONE)},
    // Text keyboard (60 x 36): a key's picture is its only label. The mode
    // keys (letters, digits, symbols) show the mode in use as chosen.
    {"150.png", 60, 36, Look::RELEASED, glyph(icon::LETTERS, MODE_SYMBOL)},
    {"151.png", 60, 36, Look::RELEASED, glyph(icon::DIGITS, MODE_SYMBOL)},
    {"152.png", 60, 36, Look::RELEASED, glyph(icon::SYMBOLS, SYMBOLS_SYMBOL)},
    {"153.png", 60, 36, Look::PRESSED, glyph(icon::LETTERS, MODE_SYMBOL)},
    {"154.png", 60, 36, Look::PRESSED, glyph(icon::DIGITS, MODE_SYMBOL)},
    {"155.png", 60, 36, Look::PRESSED, glyph(icon::SYMBOLS, SYMBOLS_SYMBOL)},
    {"156.png", 60, 36, Look::SELECTED, glyph(icon::LETTERS, MODE_SYMBOL)},
    {"157.png", 60, 36, Look::SELECTED, glyph(icon::DIGITS, MODE_SYMBOL)},
    {"158.png", 60, 36, Look::SELECTED, glyph(icon::SYMBOLS, SYMBOLS_SYMBOL)},
    {"105.png", 60, 36, Look::SELECTED, glyph(icon::CAPS_LOCK, KEY_SYMBOL)},  // capitals in use
    {"106.png", 60, 36, Look::RELEASED, glyph(icon::CAPS_LOCK, KEY_SYMBOL)},
    {"120.png", 60, 36, Look::PRESSED, glyph(icon::CAPS_LOCK, KEY_SYMBOL)},
    {"121.png", 60, 36, Look::PRESSED, glyph(icon::CAPS_LOCK, KEY_SYMBOL)},
    {"115.png", 60, 36, Look::RELEASED, glyph(icon::RETURN, KEY_SYMBOL)},
    {"116.png", 60, 36, Look::RELEASED, glyph(icon::BACKSPACE, KEY_SYMBOL)},
    {"117.png", 60, 36, Look::RELEASED, glyph(icon::SPACE, KEY_SYMBOL)},
    {"118.png", 60, 36, Look::RELEASED, glyph(icon::DONE, KEY_SYMBOL)},
    {"130.png", 60, 36, Look::PRESSED, glyph(icon::RETURN, KEY_SYMBOL)},
    {"131.png", 60, 36, Look::PRESSED, glyph(icon::BACKSPACE, KEY_SYMBOL)},
    {"132.png", 60, 36, Look::PRESSED, glyph(icon::SPACE, KEY_SYMBOL)},
    {"133.png", 60, 36, Look::PRESSED, glyph(icon::DONE, KEY_SYMBOL)},
    // The keys that type characters show them.
    {"107.png", 60, 36, Look::RELEASED, chars("abc")},
    {"108.png", 60, 36, Look::RELEASED, chars("def")},
    {"109.png", 60, 36, Look::RELEASED, chars("ghi")},
    {"110.png", 60, 36, Look::RELEASED, chars("jkl")},
    {"111.png", 60, 36, Look::RELEASED, chars("mno")},
    {"112.png", 60, 36, Look::RELEASED, chars("pqrs")},
    {"113.png", 60, 36, Look::RELEASED, chars("tuv")},
    {"114.png", 60, 36, Look::RELEASED, chars("wxyz")},
    {"122.png", 60, 36, Look::PRESSED, chars("abc")},
    {"123.png", 60, 36, Look::PRESSED, chars("def")},
    {"124.png", 60, 36, Look::PRESSED, chars("ghi")},
    {"125.png", 60, 36, Look::PRESSED, chars("jkl")},
    {"126.png", 60, 36, Look::PRESSED, chars("mno")},
    {"127.png", 60, 36, Look::PRESSED, chars("pqrs")},
    {"128.png", 60, 36, Look::PRESSED, chars("tuv")},
    {"129.png", 60, 36, Look::PRESSED, chars("wxyz")},
    {"134.png", 60, 36, Look::RELEASED, chars("ABC")},
    {"135.png", 60, 36, Look::RELEASED, chars("DEF")},
    {"136.png", 60, 36, Look::RELEASED, chars("GHI")},
    {"137.png", 60, 36, Look::RELEASED, chars("JKL")},
    {"138.png", 60, 36, Look::RELEASED, chars("MNO")},
    {"139.png", 60, 36, Look::RELEASED, chars("PQRS")},
    {"140.png", 60, 36, Look::RELEASED, chars("TUV")},
    {"141.png", 60, 36, Look::RELEASED, chars("WXYZ")},
    {"142.png", 60, 36, Look::PRESSED, chars("ABC")},
    {"143.png", 60, 36, Look::PRESSED, chars("DEF")},
    {"144.png", 60, 36, Look::PRESSED, chars("GHI")},
    {"145.png", 60, 36, Look::PRESSED, chars("JKL")},
    {"146.png", 60, 36, Look::PRESSED, chars("MNO")},
    {"147.png", 60, 36, Look::PRESSED, chars("PQRS")},
    {"148.png", 60, 36, Look::PRESSED, chars("TUV")},
    {"149.png", 60, 36, Look::PRESSED, chars("WXYZ")},
    {"159.png", 60, 36, Look::RELEASED, chars("1")},
    {"160.png", 60, 36, Look::RELEASED, chars("2")},
    {"161.png", 60, 36, Look::RELEASED, chars("3")},
    {"162.png", 60, 36, Look::RELEASED, chars("4")},
    {"163.png", 60, 36, Look::RELEASED, chars("5")},
    {"164.png", 60, 36, Look::RELEASED, chars("6")},
    {"165.png", 60, 36, Look::RELEASED, chars("7")},
    {"166.png", 60, 36, Look::RELEASED, chars("8")},
    {"167.png", 60, 36, Look::RELEASED, chars("9")},
    {"168.png", 60, 36, Look::RELEASED, chars("0")},
    {"169.png", 60, 36, Look::PRESSED, chars("1")},
    {"170.png", 60, 36, Look::PRESSED, chars("2")},
    {"171.png", 60, 36, Look::PRESSED, chars("3")},
    {"172.png", 60, 36, Look::PRESSED, chars("4")},
    {"173.png", 60, 36, Look::PRESSED, chars("5")},
    {"174.png", 60, 36, Look::PRESSED, chars("6")},
    {"175.png", 60, 36, Look::PRESSED, chars("7")},
    {"176.png", 60, 36, Look::PRESSED, chars("8")},
    {"177.png", 60, 36, Look::PRESSED, chars("9")},
    {"178.png", 60, 36, Look::PRESSED, chars("0")},
    {"179.png", 60, 36, Look::RELEASED, chars("`!@")},
    {"180.png", 60, 36, Look::RELEASED, chars("#$%")},
    {"181.png", 60, 36, Look::RELEASED, chars("^&*")},
    {"182.png", 60, 36, Look::RELEASED, chars("+-=")},
    {"183.png", 60, 36, Look::RELEASED, chars("_,.~")},
    {"184.png", 60, 36, Look::RELEASED, chars("()[]")},
    {"185.png", 60, 36, Look::RELEASED, chars("{}/\\")},
    {"186.png", 60, 36, Look::RELEASED, chars("><;'")},
    {"187.png", 60, 36, Look::RELEASED, chars(":\"|?")},
    {"188.png", 60, 36, Look::PRESSED, chars("`!@")},
    {"189.png", 60, 36, Look::PRESSED, chars("#$%")},
    {"190.png", 60, 36, Look::PRESSED, chars("^&*")},
    {"191.png", 60, 36, Look::PRESSED, chars("+-=")},
    {"192.png", 60, 36, Look::PRESSED, chars("_,.~")},
    {"193.png", 60, 36, Look::PRESSED, chars("()[]")},
    {"194.png", 60, 36, Look::PRESSED, chars("{}/\\")},
    {"195.png", 60, 36, Look::PRESSED, chars("><;'")},
    {"196.png", 60, 36, Look::PRESSED, chars(":\"|?")},
    // Tools tab: its sub-tabs (the active one is the "_pressed" picture; the
    // screen writes its caption under it), preheat, filament, move and
    // calibration pages.
    {"tools_preheat.png", 50, 50, Look::TAB_INACTIVE, glyph(icon::HEAT)},
    {"tools_preheat_pressed.png", 50, 50, Look::TAB_ACTIVE, glyph(icon::HEAT)},
    {"tools_nozzle.png", 50, 50, Look::TAB_INACTIVE, built(Shape::SPOOL)},
    {"tools_nozzle_pressed.png", 50, 50, Look::TAB_ACTIVE, built(Shape::SPOOL)},
    {"tools_expand.png", 50, 50, Look::TAB_INACTIVE, glyph(icon::CONTROL)},
    {"tools_expand_pressed.png", 50, 50, Look::TAB_ACTIVE, glyph(icon::CONTROL)},
    {"85.png", 30, 30, Look::ICON, built(Shape::NOZZLE)},
    {"86.png", 30, 30, Look::ICON, built(Shape::HEATED_BED)},
    {"87.png", 24, 24, Look::ICON, built(Shape::SPOOL)},  // ABS, named beside it
    {"88.png", 24, 24, Look::ICON, built(Shape::SPOOL)},  // PLA, named beside it
    {"89.png", 48, 48, Look::CAPTIONED, glyph(icon::COOL)},
    {"92.png", 36, 36, Look::CAPTIONED, built(Shape::EXTRUDE)},
    {"93.png", 36, 36, Look::CAPTIONED, built(Shape::RETRACT)},
    {"213.png", 78, 40, Look::SELECTED, plate()},  // the chosen length or step
    {"move_x_add.png", 40, 40, Look::RELEASED, axis(icon::ARROW_RIGHT, "X")},
    {"move_x_add_pressed.png", 40, 40, Look::PRESSED, axis(icon::ARROW_RIGHT, "X")},
    {"move_x_reduce.png", 40, 40, Look::RELEASED, axis(icon::ARROW_LEFT, "X")},
    {"move_x_reduce_pressed.png", 40, 40, Look::PRESSED, axis(icon::ARROW_LEFT, "X")},
    {"move_y_add.png", 40, 40, Look::RELEASED, axis(icon::ARROW_UP, "Y")},
    {"move_y_add_pressed.png", 40, 40, Look::PRESSED, axis(icon::ARROW_UP, "Y")},
    {"move_y_reduce.png", 40, 40, Look::RELEASED, axis(icon::ARROW_DOWN, "Y")},
    {"move_y_reduce_pressed.png", 40, 40, Look::PRESSED, axis(icon::ARROW_DOWN, "Y")},
    {"move_z_add.png", 40, 40, Look::RELEASED, axis(icon::ARROW_UP, "Z")},
    {"move_z_add_pressed.png", 40, 40, Look::PRESSED, axis(icon::ARROW_UP, "Z")},
    {"move_z_reduce.png", 40, 40, Look::RELEASED, axis(icon::ARROW_DOWN, "Z")},
    {"move_z_reduce_pressed.png", 40, 40, Look::PRESSED, axis(icon::ARROW_DOWN, "Z")},
    {"move_home.png", 40, 40, Look::RELEASED, glyph(icon::HOME)},
    {"move_home_pressed.png", 40, 40, Look::PRESSED, glyph(icon::HOME)},
    {"move_disable_motor.png", 32, 32, Look::ICON, glyph(icon::MOTORS_FREE)},
    {"move_all_homing.png", 32, 32, Look::ICON, glyph(icon::HOME)},
    {"10.png", 32, 32, Look::RELEASED, glyph(icon::BACK)},
    {"11.png", 40, 40, Look::RELEASED, axis(icon::ARROW_RIGHT, "X")},
    {"16.png", 40, 40, Look::PRESSED, axis(icon::ARROW_RIGHT, "X")},
    {"12.png", 40, 40, Look::RELEASED, axis(icon::ARROW_LEFT, "X")},
    {"17.png", 40, 40, Look::PRESSED, axis(icon::ARROW_LEFT, "X")},
    {"13.png", 40, 40, Look::RELEASED, axis(icon::ARROW_UP, "Y")},
    {"18.png", 40, 40, Look::PRESSED, axis(icon::ARROW_UP, "Y")},
    {"14.png", 40, 40, Look::RELEASED, axis(icon::ARROW_DOWN, "Y")},
    {"19.png", 40, 40, Look::PRESSED, axis(icon::ARROW_DOWN, "Y")},
    {"15.png", 24, 24, Look::ICON, glyph(icon::SAVE)},
    {"94.png", 272, 142, Look::PICTURE, built(Shape::SHAKING_PRINTER)},
    {"214.png", 272, 142, Look::PICTURE, built(Shape::SHAKEN_ONE_AXIS)},
    // Settings tab and more-settings panel (24 x 24 icons beside their labels).
    {"setting_back_icon.png", 50, 50, Look::RELEASED, glyph(icon::BACK)},
    {"setting_material_break detection_icon.png", 24, 24, Look::ICON, built(Shape::SPOOL)},
    {"setting_move_icon.png", 24, 24, Look::ICON, glyph(icon::MOVE)},
    {"setting_fan_icon.png", 24, 24, Look::ICON, built(Shape::FAN)},
    {"setting_support_icon.png", 24, 24, Look::ICON, glyph(icon::SUPPORT)},
    {"setting_sound_icon.png", 24, 24, Look::ICON, glyph(icon::SOUND)},
    {"setting_screen_off_time_icon.png", 24, 24, Look::ICON, glyph(icon::SCREEN_SLEEP)},
    {"setting_use_guide_icon.png", 24, 24, Look::ICON, glyph(icon::GUIDE)},
    {"setting_language_icon.png", 24, 24, Look::ICON, glyph(icon::LANGUAGE)},
    {"setting_device_info_icon.png", 24, 24, Look::ICON, glyph(icon::INFO)},
    {"setting_recover_icon.png", 24, 24, Look::ICON, glyph(icon::RESTORE)},
    {"228.png", 24, 24, Look::ICON, glyph(icon::CLOUD)},
    {"229.png", 24, 24, Look::ICON, glyph(icon::THERMOSTAT)},  // PID calibration
    {"244.png", 24, 24, Look::ICON, glyph(icon::LOG)},
    // The language page's mark over its chosen row.
    {"language_select.png", 272, 60, Look::ACTIVE, built(Shape::SELECTED_ROW)},
    // Guide, first boot, device information and support pages.
    {"95.png", 20, 3, Look::ACTIVE, plate()},  // the bar under a title
    {"96.png", 200, 180, Look::PICTURE, built(Shape::USB_INSERT)},
    {"97.png", 14, 14, Look::ACTIVE, built(Shape::DOT)},    // the current step
    {"98.png", 14, 14, Look::INACTIVE, built(Shape::DOT)},  // a step to come
    {"99.png", 14, 14, Look::ON, built(Shape::DOT)},        // a step done
    {"100.png", 200, 170, Look::PICTURE, built(Shape::EXTRUDE)},
    {"102.png", 200, 120, Look::PICTURE, built(Shape::PRINTER)},
    // The maker's name is its logo.
    {"103.png", 120, 30, Look::ICON, chars("Brindlex")},
    {"197.png", 272, 60, Look::ACTIVE, built(Shape::SELECTED_ROW)},
    // The app's download codes (China, global) and the support pages' codes:
    // their places, as the device's own codes come with its firmware.
    {"227.png", 72, 72, Look::PICTURE, built(Shape::QR_CODE)},
    {"230.png", 72, 72, Look::PICTURE, built(Shape::QR_CODE)},
    {"support_sale_qr.png", 90, 90, Look::PICTURE, built(Shape::QR_CODE)},
    {"support_facebook_qr.png", 90, 90, Look::PICTURE, built(Shape::QR_CODE)},
    {"support_youtube_qr.png", 90, 90, Look::PICTURE, built(Shape::QR_CODE)},
    // Device information: 20 x 20 icons beside their captions, and the
    // update button.
    {"device_info_model_icon.png", 20, 20, Look::ICON, built(Shape::PRINTER)},
    {"device_info_size_icon.png", 20, 20, Look::ICON, glyph(icon::SIZE)},
    {"device_info_version_icon.png", 20, 20, Look::ICON, glyph(icon::FIRMWARE)},
    {"device_info_wifi_icon.png", 20, 20, Look::ICON, glyph(icon::WIFI)},
    {"device_info_upgrade_icon.png", 40, 40, Look::RELEASED, glyph(icon::UPDATE)},
    // Wi-Fi page.
    {"198.png", 110, 69, Look::PICTURE, glyph(icon::WIFI_NONE)},  // no networks found
    {"206.png", 110, 69, Look::PICTURE, glyph(icon::WIFI_OFF)},
    {"199.png", 16, 16, Look::ICON, glyph(icon::LOCK)},
    {"200.png", 28, 28, Look::ICON, glyph(icon::WIFI_FULL)},
    {"201.png", 28, 28, Look::ICON, glyph(icon::WIFI_MIDDLE)},
    {"202.png", 28, 28, Look::ICON, glyph(icon::WIFI_LOW)},
    {"203.png", 28, 28, Look::ACTIVE, glyph(icon::WIFI_FULL)},  // the connected network
    {"204.png", 28, 28, Look::ACTIVE, glyph(icon::WIFI_MIDDLE)},
    {"205.png", 28, 28, Look::ACTIVE, glyph(icon::WIFI_LOW)},
    {"207.png", 40, 40, Look::DISABLED, glyph(icon::REFRESH)},  // scan
    {"208.png", 40, 40, Look::RELEASED, glyph(icon::REFRESH)},
    {"209.png", 40, 40, Look::PRESSED, glyph(icon::REFRESH)},
    // Factory pages: a check passed, failed.
    {"241.png", 20, 20, Look::ON, glyph(icon::PASSED)},
    {"242.png", 20, 20, Look::FAILED, glyph(icon::FAILED)},
    // The wait overlays turn this ring.
    {"wait_img.png", 48, 48, Look::ICON, built(Shape::SPINNER)},
    // The boot frames (the committed ones under resources/images are kept).
    {"loading_0.png", 272, 480, Look::BOOT, boot_frame(0)},
    {"loading_1.png", 272, 480, Look::BOOT, boot_frame(1)},
    {"loading_2.png", 272, 480, Look::BOOT, boot_frame(2)},
    {"loading_3.png", 272, 480, Look::BOOT, boot_frame(3)},
    {"loading_4.png", 272, 480, Look::BOOT, boot_frame(4)},
    {"loading_5.png", 272, 480, Look::BOOT, boot_frame(5)},
    {"loading_6.png", 272, 480, Look::BOOT, boot_frame(6)},
    {"loading_7.png", 272, 480, Look::BOOT, boot_frame(7)},
    {"loading_8.png", 272, 480, Look::BOOT, boot_frame(8)},
    {"loading_9.png", 272, 480, Look::BOOT, boot_frame(9)},
    {"loading_10.png", 272, 480, Look::BOOT, boot_frame(10)},
    {"loading_11.png", 272, 480, Look::BOOT, boot_frame(11)},
    {"loading_12.png", 272, 480, Look::BOOT, boot_frame(12)},
    {"loading_13.png", 272, 480, Look::BOOT, boot_frame(13)},
    {"loading_14.png", 272, 480, Look::BOOT, boot_frame(14)},
    {"loading_15.png", 272, 480, Look::BOOT, boot_frame(15)},
    {"loading_16.png", 272, 480, Look::BOOT, boot_frame(16)},
    {"loading_17.png", 272, 480, Look::BOOT, boot_frame(17)},
    {"loading_18.png", 272, 480, Look::BOOT, boot_frame(18)},
    {"loading_19.png", 272, 480, Look::BOOT, boot_frame(19)},
    {"loading_20.png", 272, 480, Look::BOOT, boot_frame(20)},
};
// clang-format on

} // namespace

// Gives access to all the rows, for a caller that goes through the whole set rather than asking
// for one name. The count is worked out from the array itself, the bytes of the whole divided by
// the bytes of one row, so adding or removing a row needs no number changed elsewhere; three rows
// of 48 bytes, say, would give 144 / 48 = 3. This works because kPictures is a true array here; on
// a pointer the same division would not count rows. The count is written without a test, so the
// caller must pass a valid address and cannot pass null to skip it.
const PictureSpec* picture_table(size_t* count)
{
    *count = sizeof kPictures / sizeof kPictures[0];
    // The array turns into a pointer to its first row, which loses its length, and no end marker
    // follows the last row: valid indexes run from 0 to the count less one, and a loop must stop
    // there. The array has static storage, so the pointer stays good for the rest of the program
    // and must not be freed. Rows found by name lie in this same array, so subtracting this
    // pointer from one gives its index: the row of "2.png" less the start is 1, as it comes
    // second.
    return kPictures;
}

// Looks a picture up by its exact file name, extension included and case respected. "1.png" finds
// the status bar's bed, while "1", "1.PNG" or a name with a folder before it finds nothing, so a
// caller holding a path must cut it down to the file name first. Spaces count too:
// "setting_material_break detection_icon.png" has one inside, and tidying it on one side alone
// would break the match. The result points at the table's own row, which the caller may keep but
// does not own.
const PictureSpec* find_picture(const std::string& name)
{
    // The rows are tried in table order and the search ends at the first match, so if a name were
    // entered twice, the later row would still be seen by a walk through picture_table but could
    // not be reached here. Whole names are compared, not beginnings: a search for "10.png" passes
    // over "1.png" and "100.png" alike. The loop variable has to stay a reference, because its
    // address is returned; with a copy, the pointer would refer to a local object that is gone
    // once the function returns. The order of rows matters for nothing else here, so they can be
    // grouped by screen, and numbers need not ascend.
    for (const PictureSpec& spec : kPictures)
        if (name == spec.name)
            return &spec;
    // Reached when every row has been compared without a match, which is also what happens for an
    // empty name, as no row has one. The numbering has gaps, so a name that looks plausible can
    // still end here: "100.png" and "102.png" have rows, but "101.png" does not. Null is the sole
    // sign of an unknown picture, with no message and no substitute row, so the caller must test
    // the result before reading a size or a look from it.
    return nullptr;
}

} // namespace sim_pictures
