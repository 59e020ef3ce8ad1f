// Reads a G-code file's slicer comments for its preview: the head up to the
// first command or the end of the first PNG thumbnail block, and the last 500
// lines, where the slicers write their settings. The body is never read.
#include "jobs/gcode_preview.h"

#include "jobs/print_file_access.h"
#include "platform/device_path.h"
#include "platform/log.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

GCodeFileProp fileprop;

namespace {

const char* const TAG = "gcode_preview";
const int SLICER_LINES = 30;
const int TAIL_LINES = 500;
// The bounds of what a preview reads: the bytes of one line beyond what is
// kept of it, the head (a thumbnail at its largest, with its comment marks,
// fits well), and the tail walked back for its lines.
const size_t LINE_READ_MAX = 1024 * 1024;
const off_t HEAD_READ_MAX = 2 * static_cast<off_t>(GCODE_THUMBNAIL_TEXT_MAX);
const off_t TAIL_READ_MAX = 16 * 1024 * 1024;

GCodeFileInfoSink file_info_sink;

void hand_to_print_stats(const SliceParam& param)
{
    if (file_info_sink)
        file_info_sink(param);
}

// Closes the file on every way out of a parse.
class FileCloser {
public:
    explicit FileCloser(FILE* file) : file_(file) {}
    ~FileCloser()
    {
        if (file_ != nullptr)
            std::fclose(file_);
    }
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;

private:
    FILE* file_;
};

FILE* open_for_reading(const std::string& path)
{
    // Regular files under the storage roots only, as the print path checks:
    // a ".gcode" link to a device or a FIFO on a USB disk would never end
    // its read, and the screen waits for the preview.
    PrintFileOpen opened = open_print_file(path);
    FILE* file = opened.fd >= 0 ? ::fdopen(opened.fd, "rb") : nullptr;
    if (file == nullptr) {
        if (opened.fd >= 0)
            ::close(opened.fd);
        std::fprintf(stderr, "preview open file fail\n");
    }
    return file;
}

// Reads the next line without its "\n" into *line, keeping at most
// GCODE_PREVIEW_LINE_MAX bytes of it. Sets *at_end when the end of the file
// was met; false when nothing at all was left to read.
bool read_line(FILE* file, std::string* line, bool* at_end)
{
    line->clear();
    bool any = false;
    size_t skipped = 0;
    for (;;) {
        int c = getc_unlocked(file);
        if (c == EOF) {
            *at_end = true;
            return any;
        }
        any = true;
        if (c == '\n')
            return true;
        if (line->size() < GCODE_PREVIEW_LINE_MAX)
            line->push_back(static_cast<char>(c));
        else if (++skipped > LINE_READ_MAX) {
            // No slicer writes such a line: the rest of the file is not read.
            fseeko(file, 0, SEEK_END);
            *at_end = true;
            return true;
        }
    }
}

bool begins_with(const std::string& text, const char* prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

std::vector<std::string> split_fields(const std::string& text, char separator, bool merge_runs)
{
    std::vector<std::string> fields;
    std::string field;
    bool pending = false;
    for (char c : text) {
        if (c == separator) {
            if (!merge_runs || !field.empty())
                fields.push_back(field);
            field.clear();
            pending = false;
        } else {
            field.push_back(c);
            pending = true;
        }
    }
    if (pending || !merge_runs)
        fields.push_back(field);
    return fields;
}

// Leading decimal number of a value; anything after it is ignored. A value
// that does not begin with one, or one beyond a double's range, is malformed.
double leading_number(const std::string& value)
{
    size_t i = 0;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t'))
        ++i;
    size_t start = i;
    if (i < value.size() && (value[i] == '+' || value[i] == '-'))
        ++i;
    size_t digits = 0;
    while (i < value.size() && value[i] >= '0' && value[i] <= '9')
        ++i, ++digits;
    if (i < value.size() && value[i] == '.') {
        ++i;
        while (i < value.size() && value[i] >= '0' && value[i] <= '9')
            ++i, ++digits;
    }
    if (digits == 0)
        throw std::invalid_argument("not a number: " + value);
    if (i < value.size() && (value[i] == 'e' || value[i] == 'E')) {
        size_t exponent = i + 1;
        if (exponent < value.size() && (value[exponent] == '+' || value[exponent] == '-'))
            ++exponent;
        if (exponent < value.size() && value[exponent] >= '0' && value[exponent] <= '9') {
            i = exponent;
            while (i < value.size() && value[i] >= '0' && value[i] <= '9')
                ++i;
        }
    }
    std::string number = value.substr(start, i - start);
    errno = 0;
    double result = std::strtod(number.c_str(), nullptr);
    if (errno == ERANGE && std::isinf(result))
        throw std::out_of_range("number out of range: " + value);
    return result;
}

int32_t integer_part(double number)
{
    double whole = std::trunc(number);
    if (!(whole >= std::numeric_limits<int32_t>::min() && whole <= std::numeric_limits<int32_t>::max()))
        throw std::out_of_range("number out of range for an integer");
    return static_cast<int32_t>(whole);
}

uint32_t unsigned_part(double number)
{
    double whole = std::trunc(number);
    if (!(whole >= 0.0 && whole <= std::numeric_limits<uint32_t>::max()))
        throw std::out_of_range("number out of range for a count");
    return static_cast<uint32_t>(whole);
}

// std::stoi with its errors, for the thumbnail header's numbers.
int32_t header_integer(const std::string& text)
{
    return integer_part(std::stoi(text));
}

void copy_text(char (&field)[64], const std::string& value)
{
    size_t length = value.size() < sizeof field - 1 ? value.size() : sizeof field - 1;
    std::memcpy(field, value.data(), length);
    field[length] = '\0';
}

std::string trim_spaces(const std::string& text)
{
    size_t begin = text.find_first_not_of(' ');
    if (begin == std::string::npos)
        return "";
    size_t end = text.find_last_not_of(' ');
    return text.substr(begin, end - begin + 1);
}

// A thumbnail line without its comment mark: leading ";" and spaces, then
// leading and trailing spaces go.
std::string thumbnail_piece(const std::string& line)
{
    size_t begin = line.find_first_not_of("; ");
    if (begin == std::string::npos)
        return "";
    return trim_spaces(line.substr(begin));
}

// The thumbnail as the head announces it. The announced length stays here:
// `fileprop` gets a length only once the picture is written, so a parse that
// ends early (a malformed header) leaves it at 0 and no page loads the
// picture of the file read before.
struct HeadScan {
    std::string text;         // collected Base64 characters
    int32_t announced = 0;    // Base64 characters
    bool announcement_refused = false;
};

void read_thumbnail_header(const std::string& line, HeadScan* scan)
{
    std::vector<std::string> fields = split_fields(line, ' ', true);
    if (fields.size() < 4)
        throw std::invalid_argument("thumbnail header with fewer than 4 fields: " + line);
    std::vector<std::string> pieces = split_fields(fields[3], 'x', false);
    if (pieces.size() < 2)
        throw std::invalid_argument("thumbnail size without width and height: " + fields[3]);
    fileprop.thumbnails_x = header_integer(pieces[0]);
    fileprop.thumbnails_y = header_integer(pieces[1]);
    scan->announced = header_integer(fields.back());
    LOG_INFO(TAG, "thumbnails_x %d thumbnails_y %d size %d\n", fileprop.thumbnails_x, fileprop.thumbnails_y,
             scan->announced);
    scan->announcement_refused = scan->announced < 0 || scan->announced > GCODE_THUMBNAIL_TEXT_MAX;
    if (scan->announcement_refused)
        LOG_ERROR(TAG, "thumbnail size %d refused\n", scan->announced);
}

void scan_head(FILE* file, HeadScan* scan)
{
    std::string line;
    bool in_block = false;
    bool at_end = false;
    for (;;) {
        if (begins_with(line, "; thumbnail end"))
            return;
        read_line(file, &line, &at_end);
        if (begins_with(line, "; thumbnail begin")) {
            read_thumbnail_header(line, scan);
            in_block = true;
            continue;
        }
        if (in_block && !begins_with(line, "; thumbnail end") && !scan->announcement_refused) {
            // Never hold more than one character past the announced length:
            // that is enough to see the length differ.
            size_t limit = static_cast<size_t>(scan->announced) + 1;
            if (scan->text.size() < limit) {
                std::string piece = thumbnail_piece(line);
                scan->text.append(piece, 0, limit - scan->text.size());
            }
        }
        if (begins_with(line, "M") || at_end) {
            LOG_INFO(TAG, "预览图解析完成\n");
            return;
        }
        if (ftello(file) > HEAD_READ_MAX) {
            LOG_ERROR(TAG, "no end of the file's head within %lld bytes\n", static_cast<long long>(HEAD_READ_MAX));
            return;
        }
    }
}

void write_thumbnail(const HeadScan& scan)
{
    if (scan.announcement_refused)
        return;
    // The lengths are compared before anything is reserved: the announced
    // size comes from the file.
    if (scan.text.size() != static_cast<size_t>(scan.announced)) {
        LOG_ERROR(TAG, "thumb.size() %d != fileprop.thumbnails_size %d\n", static_cast<int>(scan.text.size()),
                  scan.announced);
        return;
    }
    std::vector<unsigned char> png((static_cast<size_t>(scan.announced) / 4 + 1) * 3);
    size_t length = gcode_preview_decode_thumbnail(scan.text, png.data(), png.size());
    if (length == 0)
        return;
    FILE* out = std::fopen(device_path(GCODE_THUMBNAIL_FILE).c_str(), "wb");
    if (out == nullptr) {
        LOG_ERROR(TAG, "open thumbnail fail\n");
        return;
    }
    std::fwrite(png.data(), 1, length, out);
    std::fputc('\n', out);
    std::fclose(out);
    fileprop.thumbnails_size = static_cast<int32_t>(length);
}

// Offset of the first of the last 500 lines: the walk starts two bytes before
// the end (never before the start) and stops after the 500th line break.
off_t tail_start(FILE* file)
{
    if (fseeko(file, 0, SEEK_END) != 0)
        return 0;
    off_t size = ftello(file);
    if (size < 2)
        return 0;
    char block[4096];
    int breaks = 0;
    off_t end = size - 1;  // one past the byte the walk starts at
    while (end > 0) {
        if (size - end > TAIL_READ_MAX)
            return end;
        off_t begin = end > static_cast<off_t>(sizeof block) ? end - static_cast<off_t>(sizeof block) : 0;
        size_t count = static_cast<size_t>(end - begin);
        if (fseeko(file, begin, SEEK_SET) != 0 || std::fread(block, 1, count, file) != count)
            return 0;
        for (size_t i = count; i-- > 0;) {
            if (block[i] == '\n' && ++breaks == TAIL_LINES)
                return begin + static_cast<off_t>(i) + 1;
        }
        end = begin;
    }
    return 0;
}

enum class ValueKind { Duration, BedTemperature, Temperature, FilamentType, Number, Integer, Count, Text };

struct TailKey {
    const char* key;
    ValueKind kind;
    double SliceParam::*number;
    int32_t SliceParam::*integer;
    char (SliceParam::*text)[64];
};

const TailKey TAIL_KEYS[] = {
    {"; estimated printing time (normal mode) =", ValueKind::Duration, nullptr, nullptr, nullptr},
    {"; bed_temperature =", ValueKind::BedTemperature, nullptr, nullptr, nullptr},
    {"; temperature =", ValueKind::Temperature, nullptr, nullptr, nullptr},
    {"; filament_type =", ValueKind::FilamentType, nullptr, nullptr, nullptr},
    {"; layer_height =", ValueKind::Number, &SliceParam::layer_height, nullptr, nullptr},
    {"; fill_density =", ValueKind::Integer, nullptr, &SliceParam::fill_density, nullptr},
    {"; brim_type =", ValueKind::Text, nullptr, nullptr, &SliceParam::brim_type},
    {"; support_material_auto =", ValueKind::Integer, nullptr, &SliceParam::support_material_auto, nullptr},
    {"; printer_settings_id =", ValueKind::Text, nullptr, nullptr, &SliceParam::printer_settings_id},
    {"; filament_retract_length =", ValueKind::Number, &SliceParam::filament_retract_length, nullptr, nullptr},
    {"; perimeters =", ValueKind::Number, &SliceParam::perimeters, nullptr, nullptr},
    {"; perimeter_extrusion_width =", ValueKind::Number, &SliceParam::perimeter_extrusion_width, nullptr, nullptr},
    {"; travel_speed =", ValueKind::Number, &SliceParam::travel_speed, nullptr, nullptr},
    {"; perimeter_speed =", ValueKind::Number, &SliceParam::perimeter_speed, nullptr, nullptr},
    {"; size_x =", ValueKind::Number, &SliceParam::size_x, nullptr, nullptr},
    {"; size_y =", ValueKind::Number, &SliceParam::size_y, nullptr, nullptr},
    {"; size_z =", ValueKind::Number, &SliceParam::size_z, nullptr, nullptr},
    {"; total_layers =", ValueKind::Count, nullptr, nullptr, nullptr},
    {"; used_filament =", ValueKind::Number, &SliceParam::used_filament, nullptr, nullptr},
};

void store_value(const TailKey& key, const std::string& value, SliceParam* param)
{
    switch (key.kind) {
    case ValueKind::Duration:
        fileprop.estimated_time_text = value;
        param->estimated_time = gcode_preview_parse_duration(value);
        return;
    case ValueKind::FilamentType:
        fileprop.filament_type = value;
        copy_text(param->filament_type, value);
        return;
    case ValueKind::Text:
        copy_text(param->*key.text, value);
        return;
    default:
        break;
    }
    if (value.empty())
        return;  // a number key without a value keeps what it had
    double number = leading_number(value);
    switch (key.kind) {
    case ValueKind::BedTemperature:
        fileprop.bed_temperature = integer_part(number);
        param->bed_temperature = fileprop.bed_temperature;
        break;
    case ValueKind::Temperature:
        fileprop.temperature = integer_part(number);
        param->temperature = fileprop.temperature;
        break;
    case ValueKind::Number:
        param->*key.number = number;
        break;
    case ValueKind::Integer:
        param->*key.integer = integer_part(number);
        break;
    case ValueKind::Count:
        param->total_layers = unsigned_part(number);
        break;
    default:
        break;
    }
}

void scan_tail(FILE* file, SliceParam* param)
{
    off_t start = tail_start(file);
    std::clearerr(file);
    if (fseeko(file, start, SEEK_SET) != 0)
        return;
    std::string line;
    bool at_end = false;
    while (read_line(file, &line, &at_end)) {
        for (const TailKey& key : TAIL_KEYS) {
            if (!begins_with(line, key.key))
                continue;
            store_value(key, trim_spaces(line.substr(line.rfind('=') + 1)), param);
            break;
        }
    }
}

} // namespace

void gcode_preview_set_file_info_sink(GCodeFileInfoSink sink)
{
    file_info_sink = std::move(sink);
}

void gcode_preview_reset()
{
    fileprop = GCodeFileProp();
}

int gcode_preview_detect_slicer(const std::string& path)
{
    FILE* file = open_for_reading(path);
    if (file == nullptr)
        return 2;
    FileCloser closer(file);
    int type = 2;
    std::string line;
    bool at_end = false;
    for (int i = 0; i < SLICER_LINES; ++i) {
        if (!read_line(file, &line, &at_end))
            line.clear();
        if (line.find("PrusaSlicer") != std::string::npos)
            type = 0;
        else if (line.find("BrindlexSlicer") != std::string::npos)
            type = 1;
    }
    return type;
}

int gcode_preview_parse(const std::string& path)
{
    gcode_preview_reset();
    fileprop.path = path;
    SliceParam param;
    hand_to_print_stats(param);  // never show the previous file's metadata
    param.slicer_type = gcode_preview_detect_slicer(path);
    if (param.slicer_type == 2) {
        // A file of any other slicer still prints: it only shows no
        // settings or thumbnail, which is no fault.
        LOG_INFO(TAG, "not support slicer: %s: no slicer name in its first %d lines\n", log_safe_text(path).c_str(),
                 SLICER_LINES);
        return 0;
    }
    FILE* file = open_for_reading(path);
    if (file == nullptr)
        return 0;
    LOG_INFO(TAG, "slice type : %d\n", param.slicer_type);
    {
        FileCloser closer(file);
        try {
            HeadScan head;
            scan_head(file, &head);
            write_thumbnail(head);
            scan_tail(file, &param);
        } catch (const std::exception& error) {
            std::printf("preview read file error %s\n", error.what());
            return 1;
        }
    }
    hand_to_print_stats(param);
    return 1;
}
