// JSON trees into text: the formatted and compact layouts and the number text.
#include "platform/json.h"
#include "platform/json_alloc.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Turns a JSON tree into text by walking it recursively into one growing buffer. The print
// functions set up an Output and hand the root to put_item, which picks a writer by kind; arrays
// and objects call put_item again for their children. Text passes through put, which reserves room
// first and ends the text with a zero after each write, so the buffer is a valid C string at every
// step. Any failure returns false up the whole chain and the print is given up, so depth need not
// be restored then.
struct Output {
    char* buffer;
    size_t length;  // allocated bytes
    size_t used;
    bool preallocated;  // the caller's buffer: never grown nor freed
    bool formatted;
    int depth;  // objects around the text being printed

    // Room for n more bytes and the final zero.
    bool reserve(size_t n)
    {
        if (buffer == nullptr)
            return false;
        size_t needed = used + n + 1;
        if (needed <= length)
            return true;
        // A caller's buffer is refused as soon as it is too small: "null" needs 5 bytes, counting
        // the final zero. An own buffer stops at INT_MAX.
        if (preallocated || needed > static_cast<size_t>(INT_MAX))
            return false;
        size_t grown = length;
        // Doubling keeps the number of moves low: 256 bytes with 300 needed become 512. The loop
        // ends only if length starts at 1 or more, and the step to INT_MAX avoids doubling past
        // that limit.
        while (grown < needed)
            grown = grown > static_cast<size_t>(INT_MAX) / 2 ? static_cast<size_t>(INT_MAX) : grown * 2;
        auto* bigger = static_cast<char*>(json_realloc_if_default(buffer, grown));
        // A null here means either custom hooks or a failed realloc. The old buffer is intact in
        // both cases, so a new block is tried and the text copied by hand.
        if (bigger == nullptr) {
            bigger = static_cast<char*>(json_malloc(grown));
            if (bigger == nullptr)
                return false;
            // The final zero is not copied, as put writes a new one after the added text.
            std::memcpy(bigger, buffer, used);
            json_free(buffer);
        }
        buffer = bigger;
        length = grown;
        return true;
    }
    bool put(const char* text, size_t n)
    {
        if (!reserve(n))
            return false;
        std::memcpy(buffer + used, text, n);
        used += n;
        buffer[used] = '\0';
        return true;
    }
    bool put(const char* text) { return put(text, std::strlen(text)); }
    bool put(char c) { return put(&c, 1); }
    bool tabs(int count)
    {
        for (int i = 0; i < count; ++i)
            if (!put('\t'))
                return false;
        return true;
    }
};

// Decimal digits of a signed 128-bit value (wide enough for every integer
// part that fits the 25 characters).
int put_wide_integer(__int128 value, char* out)
{
    char digits[48];
    int n = 0;
    bool negative = value < 0;
    // Negating as unsigned is defined even for the lowest value, whose magnitude has no signed
    // form.
    unsigned __int128 magnitude = negative ? -static_cast<unsigned __int128>(value) : static_cast<unsigned __int128>(value);
    // Digits come out lowest first and are reversed below: -120 is collected as 0, 2, 1 and
    // written as "-120". The body runs once even for zero, which gives "0".
    do {
        digits[n++] = static_cast<char>('0' + static_cast<int>(magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    int length = 0;
    if (negative)
        out[length++] = '-';
    while (n > 0)
        out[length++] = digits[--n];
    out[length] = '\0';
    return length;
}

// Writes a quoted string, with null text printed as an empty one. Bytes of 128 and above are
// copied unchanged, so UTF-8 text stays as it is.
bool put_string(Output& out, const char* text)
{
    if (!out.put('"'))
        return false;
    if (text != nullptr) {
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != '\0'; ++p) {
            char escaped[8];
            const char* piece = nullptr;
            switch (*p) {
            case '"': piece = "\\\""; break;
            case '\\': piece = "\\\\"; break;
            case '\b': piece = "\\b"; break;
            case '\f': piece = "\\f"; break;
            case '\n': piece = "\\n"; break;
            case '\r': piece = "\\r"; break;
            case '\t': piece = "\\t"; break;
            default:
                if (*p < 32) {
                    std::snprintf(escaped, sizeof(escaped), "\\u%04x", *p);
                    piece = escaped;
                }
            }
            if (!(piece != nullptr ? out.put(piece) : out.put(static_cast<char>(*p))))
                return false;
        }
    }
    return out.put('"');
}

// Declared ahead because arrays and objects call it for their children while it calls them.
bool put_item(Output& out, const json_item_t* item);

bool put_array(Output& out, const json_item_t* item)
{
    if (!out.put('['))
        return false;
    for (const json_item_t* element = item->child; element != nullptr; element = element->next) {
        if (!put_item(out, element))
            return false;
        // The separator depends on a following element, so none trails the last: 1 and 2 give "[1,
        // 2]" formatted and "[1,2]" compact.
        if (element->next != nullptr && !out.put(out.formatted ? ", " : ","))
            return false;
    }
    return out.put(']');
}

// Members are indented by the objects around them: arrays print on one line
// and add no level.
bool put_object(Output& out, const json_item_t* item)
{
    // Raised before the members so that they, and objects nested in them, indent one level deeper.
    // With one member a of 1, the formatted text is a brace and newline, a tab, "a":, a tab, 1, a
    // newline and the closing brace.
    ++out.depth;
    if (!out.put(out.formatted ? "{\n" : "{"))
        return false;
    for (const json_item_t* member = item->child; member != nullptr; member = member->next) {
        if (out.formatted && !out.tabs(out.depth))
            return false;
        if (!put_string(out, member->key) || !out.put(out.formatted ? ":\t" : ":") || !put_item(out, member))
            return false;
        if (member->next != nullptr && !out.put(','))
            return false;
        if (out.formatted && !out.put('\n'))
            return false;
    }
    // The closing brace lines up with the line that opened the object, one level less than its
    // members.
    if (out.formatted && !out.tabs(out.depth - 1))
        return false;
    --out.depth;
    return out.put('}');
}

// The local array has the 64 bytes that json_format_number demands. A number it refuses makes the
// whole print fail.
bool put_number(Output& out, const json_item_t* item)
{
    char text[64];
    int length = json_format_number(item, text, sizeof(text));
    return length >= 0 && out.put(text, static_cast<size_t>(length));
}

bool put_item(Output& out, const json_item_t* item)
{
    // Only the low byte selects the kind, so reference and constant key flags do not matter. Raw
    // text goes out without quotes or escapes and fails when null, whereas a null string prints as
    // "". An unknown kind fails too.
    switch (item->type & 0xFF) {
    case JSON_NULL: return out.put("null");
    case JSON_FALSE: return out.put("false");
    case JSON_TRUE: return out.put("true");
    case JSON_NUMBER: return put_number(out, item);
    case JSON_RAW: return item->text_value != nullptr && out.put(item->text_value);
    case JSON_STRING: return put_string(out, item->text_value);
    case JSON_ARRAY: return put_array(out, item);
    case JSON_OBJECT: return put_object(out, item);
    default: return false;
    }
}

// Prints into an own buffer and returns text that the caller must release through json_free. The
// start size must be at least 1, for the first zero and for the doubling in reserve.
char* print_new(const json_item_t* item, size_t start, bool formatted)
{
    if (item == nullptr)
        return nullptr;
    Output out{static_cast<char*>(json_malloc(start)), start, 0, false, formatted, 0};
    if (out.buffer == nullptr)
        return nullptr;
    out.buffer[0] = '\0';
    if (!put_item(out, item)) {
        json_free(out.buffer);
        return nullptr;
    }
    // Trimmed to its length.
    auto* trimmed = static_cast<char*>(json_realloc_if_default(out.buffer, out.used + 1));
    // The same fallback as in reserve: without a realloc the text is copied to an exact block. If
    // that fails as well, the print fails rather than returning the larger buffer.
    if (trimmed == nullptr) {
        trimmed = static_cast<char*>(json_malloc(out.used + 1));
        if (trimmed == nullptr) {
            json_free(out.buffer);
            return nullptr;
        }
        std::memcpy(trimmed, out.buffer, out.used + 1);
        json_free(out.buffer);
    }
    return trimmed;
}

} // namespace

// Writes the number and returns its length, or -1 when it cannot be given. After -1 the content of
// out must not be used.
int json_format_number(const json_item_t* item, char* out, size_t size)
{
    // 64 bytes hold the longest text built below: a sign, 38 integer digits, a point, 14 decimals
    // and the zero.
    if (item == nullptr || out == nullptr || size < 64)
        return -1;
    double value = item->double_value;
    int length;
    if (std::isnan(value) || std::isinf(value)) {
        length = std::snprintf(out, size, "null");
    } else if (value == static_cast<double>(item->int_value)) {
        length = std::snprintf(out, size, "%d", item->int_value);
    } else if (item->number_kind == JSON_NUMBER_INT64) {
        length = std::snprintf(out, size, "%lld", static_cast<long long>(item->value_int64));
    } else {
        // The integer part is printed in full, never through a 32-bit value:
        // beyond 1e38 it could not fit the 25 characters anyway.
        if (std::fabs(value) >= 1e38)
            return -1;
        __int128 whole = static_cast<__int128>(value);
        length = 0;
        // The integer part of a value such as -0.5 is 0 and has lost the sign, so it is written
        // separately.
        if (whole == 0 && value < 0)
            out[length++] = '-';
        length += put_wide_integer(whole, out + length);
        double whole_value = static_cast<double>(whole);
        if (value != whole_value) {
            out[length++] = '.';
            double fraction = value > 0 ? value - whole_value : whole_value - value + 1e-14;
            // Each round moves one decimal before the point: 3.25 leaves 0.25, which yields 2,
            // then 5, then nothing, for "3.25". At most 14 decimals are written and the rest is
            // cut off.
            for (int i = 0; i < 14 && fraction > 0; ++i) {
                fraction = fraction * 10;
                int digit = static_cast<int>(fraction);
                out[length++] = static_cast<char>('0' + digit);
                fraction = fraction - digit;
            }
            // The point stops this loop, so zeros of the integer part survive. 1e-20 gives "0."
            // and 14 zeros, then "0." and finally "0".
            while (out[length - 1] == '0')
                --length;
            if (out[length - 1] == '.')
                --length;
            out[length] = '\0';
        }
    }
    // The limit is checked after writing, which the 64 bytes allow.
    if (length < 0 || static_cast<size_t>(length) > JSON_NUMBER_TEXT_MAX)
        return -1;
    return length;
}

char* json_print(const json_item_t* item)
{
    return print_new(item, 256, true);
}

char* json_print_unformatted(const json_item_t* item)
{
    return print_new(item, 256, false);
}

char* json_print_buffered(const json_item_t* item, int prebuffer, int formatted)
{
    // Anything below 1 would leave no room for the first zero.
    if (prebuffer < 1)
        return nullptr;
    return print_new(item, static_cast<size_t>(prebuffer), formatted != 0);
}

int json_print_preallocated(json_item_t* item, char* buffer, int length, int formatted)
{
    if (item == nullptr || buffer == nullptr || length < 1)
        return 0;
    Output out{buffer, static_cast<size_t>(length), 0, true, formatted != 0, 0};
    buffer[0] = '\0';
    // On failure the caller's buffer keeps the part that fitted, ended with a zero.
    return put_item(out, item) ? 1 : 0;
}
