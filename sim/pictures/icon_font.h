// The two fonts the pictures are drawn with: the Material Design icon font
// (Debian's fonts-material-design-icons-iconfont, installed by
// scripts/install-deps.sh) for the symbols, and the system font the
// interface itself writes with for the few pictures that carry characters.
// The symbols the table uses are named here by the icon font's own names
// (in quotes), with their code points.
#pragma once

typedef struct _cairo_font_face cairo_font_face_t;

namespace sim_pictures {

// The icon font file on this machine.
constexpr const char* ICON_FONT_FILE =
    "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf";

// The fonts as Cairo font faces, opened once for the process; null (with the
// reason on stderr) when the file is missing or no font.
cairo_font_face_t* icon_font();
cairo_font_face_t* text_font();
// The icon font's glyph index of a code point; 0 when the font lacks it.
unsigned long icon_glyph_index(char32_t code_point);

namespace icon {
// Printing and its values.
constexpr char32_t PAUSE = 0xE034;              // "pause"
constexpr char32_t PLAY = 0xE037;               // "play_arrow"
constexpr char32_t STOP = 0xE047;               // "stop"
constexpr char32_t SPEED = 0xE9E4;              // "speed"
constexpr char32_t Z_GAP = 0xE94F;              // "expand": the gap between two planes
constexpr char32_t TIMER = 0xE425;              // "timer"
constexpr char32_t PROGRESS = 0xE79B;           // "incomplete_circle"
constexpr char32_t PRINTER = 0xE8AD;            // "print"
constexpr char32_t HEAT = 0xEF55;               // "local_fire_department"
constexpr char32_t COOL = 0xEB3B;               // "ac_unit"
constexpr char32_t THERMOSTAT = 0xF076;         // "thermostat"
constexpr char32_t MODEL_3D = 0xE9FE;           // "view_in_ar"
// Moving about.
constexpr char32_t HOME = 0xE88A;               // "home"
constexpr char32_t BACK = 0xE5C4;               // "arrow_back"
constexpr char32_t ARROW_UP = 0xE5D8;           // "arrow_upward"
constexpr char32_t ARROW_DOWN = 0xE5DB;         // "arrow_downward"
constexpr char32_t ARROW_LEFT = 0xE5C4;         // "arrow_back"
constexpr char32_t ARROW_RIGHT = 0xE5C8;        // "arrow_forward"
constexpr char32_t PAGE_UP = 0xE316;            // "keyboard_arrow_up"
constexpr char32_t PAGE_DOWN = 0xE313;          // "keyboard_arrow_down"
constexpr char32_t CHEVRON_RIGHT = 0xE5CC;      // "chevron_right"
constexpr char32_t MOVE = 0xE89F;               // "open_with"
constexpr char32_t MORE = 0xE5D4;               // "more_vert"
constexpr char32_t MOTORS_FREE = 0xE898;        // "lock_open"
// Files and stores.
constexpr char32_t FOLDER = 0xE2C7;             // "folder"
constexpr char32_t FOLDER_OPEN = 0xE2C8;        // "folder_open"
constexpr char32_t FILE = 0xE873;               // "description"
constexpr char32_t FOLDER_UP = 0xE9A3;          // "drive_folder_upload"
constexpr char32_t USB = 0xE1E0;                // "usb"
constexpr char32_t LOCAL_STORE = 0xE1C2;        // "sd_storage"
constexpr char32_t HISTORY = 0xE889;            // "history"
constexpr char32_t CLOUD = 0xE2BD;              // "cloud"
constexpr char32_t SORT = 0xE164;               // "sort"
constexpr char32_t SAVE = 0xE161;               // "save"
constexpr char32_t LOG = 0xEF6E;                // "receipt_long"
// Wi-Fi.
constexpr char32_t WIFI = 0xE63E;               // "wifi"
constexpr char32_t WIFI_FULL = 0xE1D8;          // "signal_wifi_4_bar"
constexpr char32_t WIFI_MIDDLE = 0xEBD6;        // "network_wifi_2_bar"
constexpr char32_t WIFI_LOW = 0xEBE4;           // "network_wifi_1_bar"
constexpr char32_t WIFI_NONE = 0xF067;          // "signal_wifi_statusbar_null"
constexpr char32_t WIFI_DISCONNECTED = 0xE1DA;  // "signal_wifi_off"
constexpr char32_t WIFI_NO_INTERNET = 0xF066;   // "signal_wifi_statusbar_connected_no_internet_4"
constexpr char32_t WIFI_OFF = 0xE648;           // "wifi_off"
constexpr char32_t LOCK = 0xE897;               // "lock"
constexpr char32_t REFRESH = 0xE5D5;            // "refresh"
constexpr char32_t QR_CODE = 0xE00A;            // "qr_code_2"
// Marks and answers.
constexpr char32_t CHECK = 0xE5CA;              // "check"
constexpr char32_t DONE = 0xE876;               // "done"
constexpr char32_t PASSED = 0xE86C;             // "check_circle"
constexpr char32_t FAILED = 0xE5C9;             // "cancel"
constexpr char32_t CLOSE = 0xE5CD;              // "close"
constexpr char32_t ADD = 0xE145;                // "add"
constexpr char32_t REMOVE = 0xE15B;             // "remove"
constexpr char32_t IN_PROGRESS = 0xEF64;        // "pending"
constexpr char32_t NOT_STARTED = 0xE836;        // "radio_button_unchecked"
constexpr char32_t HELP = 0xE887;               // "help"
// Settings and the device.
constexpr char32_t SETTINGS = 0xE8B8;           // "settings"
constexpr char32_t TOOLS = 0xF10B;              // "handyman"
constexpr char32_t CONTROL = 0xE429;            // "tune"
constexpr char32_t SUPPORT = 0xF0E2;            // "support_agent"
constexpr char32_t SOUND = 0xE050;              // "volume_up"
constexpr char32_t SCREEN_SLEEP = 0xEF44;       // "bedtime"
constexpr char32_t GUIDE = 0xEA19;              // "menu_book"
constexpr char32_t LANGUAGE = 0xE8E2;           // "translate"
constexpr char32_t INFO = 0xE88E;               // "info"
constexpr char32_t RESTORE = 0xE8BA;            // "settings_backup_restore"
constexpr char32_t FIRMWARE = 0xE322;           // "memory"
constexpr char32_t SIZE = 0xE41C;               // "straighten"
constexpr char32_t UPDATE = 0xE8D7;             // "system_update_alt"
// The text keyboard's own keys.
constexpr char32_t CAPS_LOCK = 0xE318;          // "keyboard_capslock"
constexpr char32_t RETURN = 0xE31B;             // "keyboard_return"
constexpr char32_t BACKSPACE = 0xE14A;          // "backspace"
constexpr char32_t SPACE = 0xE256;              // "space_bar"
constexpr char32_t LETTERS = 0xEB94;            // "abc"
constexpr char32_t DIGITS = 0xEB8D;             // "123"
constexpr char32_t SYMBOLS = 0xEA1E;            // "emoji_symbols"
} // namespace icon

} // namespace sim_pictures
