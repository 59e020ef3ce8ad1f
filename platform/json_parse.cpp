// JSON text into trees: the parser and the minifier.
#include "platform/json.h"
#include "platform/json_alloc.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Where the last failed parse stopped; process-wide, read only by the thread
// that just parsed.
const char* last_error = nullptr;

// Cursor over text that need not be zero-terminated: length is the only bound, and peek may be
// called only after at_end or has has shown that a byte is left. After a failure the offset stays
// where parsing stopped and becomes the reported error position.
struct Parser {
    const unsigned char* text;
    size_t length;
    size_t offset;
    int depth;

    bool has(size_t n) const { return offset + n <= length; }
    bool at_end() const { return offset >= length; }
    unsigned char peek() const { return text[offset]; }
    bool starts_with(const char* word) const
    {
        size_t n = std::strlen(word);
        return has(n) && std::memcmp(text + offset, word, n) == 0;
    }
    // Every byte up to 32 counts as whitespace, so control characters and the zero terminator are
    // passed over too.
    void skip_whitespace()
    {
        while (!at_end() && peek() <= 32)
            ++offset;
    }
};

// Declared ahead because values nest: parse_value calls the container parsers, which call it again
// for their elements.
bool parse_value(Parser& parser, json_item_t* item);

// Four hexadecimal digits, either case; invalid digits give 0 (the escape then
// stores a zero byte, which ends the text).
unsigned parse_hex4(const unsigned char* digits)
{
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
        unsigned char c = digits[i];
        value <<= 4;
        if (c >= '0' && c <= '9')
            value += c - '0';
        else if (c >= 'a' && c <= 'f')
            value += c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            value += c - 'A' + 10;
        else
            return 0;
    }
    return value;
}

// Writes one to four bytes without a terminator and returns their number. For example 0x20AC takes
// the three-byte form: 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C give E2 82 AC.
size_t put_utf8(unsigned code_point, char* out)
{
    if (code_point < 0x80) {
        out[0] = static_cast<char>(code_point);
        return 1;
    }
    if (code_point < 0x800) {
        out[0] = static_cast<char>(0xC0 | (code_point >> 6));
        out[1] = static_cast<char>(0x80 | (code_point & 0x3F));
        return 2;
    }
    if (code_point < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (code_point >> 12));
        out[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (code_point & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (code_point >> 18));
    out[1] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 4;
}

// A \u escape at text[at] (the backslash), possibly a surrogate pair: the
// code point and the bytes of input it took, or 0 bytes when it is malformed.
size_t parse_unicode_escape(const Parser& parser, size_t at, size_t end, unsigned* code_point)
{
    // The backslash, the u and four digits must all lie before the closing quote.
    if (end - at < 6)
        return 0;
    unsigned first = parse_hex4(parser.text + at + 2);
    if (first >= 0xDC00 && first <= 0xDFFF)
        return 0;  // a low surrogate alone
    if (first < 0xD800 || first > 0xDBFF) {
        *code_point = first;
        return 6;
    }
    if (end - at < 12 || parser.text[at + 6] != '\\' || parser.text[at + 7] != 'u')
        return 0;
    unsigned second = parse_hex4(parser.text + at + 8);
    if (second < 0xDC00 || second > 0xDFFF)
        return 0;
    *code_point = 0x10000 + (((first & 0x3FF) << 10) | (second & 0x3FF));
    return 12;
}

// A string at the opening quote into a new heap text.
char* parse_string_text(Parser& parser)
{
    size_t start = parser.offset + 1;
    size_t end = start;
    // First pass: find the closing quote. The byte after a backslash is skipped unseen, so an
    // escaped quote does not end the string. That extra step can carry end past the length, which
    // is why the check below uses >=.
    while (end < parser.length && parser.text[end] != '"') {
        if (parser.text[end] == '\\')
            ++end;
        ++end;
    }
    if (end >= parser.length) {
        // An unterminated string reports the last byte of the text as the error position, not the
        // opening quote.
        parser.offset = parser.length > 0 ? parser.length - 1 : 0;
        return nullptr;
    }
    // Escapes never grow: the raw length bounds the decoded one.
    auto* out = static_cast<char*>(json_malloc(end - start + 1));
    if (out == nullptr)
        return nullptr;
    // Second pass: decode into the new block, with i reading and o writing. The raw text a\"b has
    // four bytes and decodes to the three bytes a"b.
    size_t o = 0;
    for (size_t i = start; i < end;) {
        unsigned char c = parser.text[i];
        if (c != '\\') {
            out[o++] = static_cast<char>(c);
            ++i;
            continue;
        }
        unsigned char e = parser.text[i + 1];
        switch (e) {
        case 'b': out[o++] = '\b'; break;
        case 'f': out[o++] = '\f'; break;
        case 'n': out[o++] = '\n'; break;
        case 'r': out[o++] = '\r'; break;
        case 't': out[o++] = '\t'; break;
        case '"':
        case '\\':
        case '/': out[o++] = static_cast<char>(e); break;
        case 'u': {
            unsigned code_point = 0;
            size_t taken = parse_unicode_escape(parser, i, end, &code_point);
            if (taken == 0) {
                json_free(out);
                // The error position becomes the backslash of the bad escape, and the partial text
                // is freed here because no item holds it yet.
                parser.offset = i;
                return nullptr;
            }
            o += put_utf8(code_point, out + o);
            i += taken;
            // Unicode escapes have already moved i by 6 or 12, so they must bypass the step of 2
            // that the short escapes share.
            continue;
        }
        default:
            json_free(out);
            parser.offset = i;
            return nullptr;
        }
        i += 2;
    }
    out[o] = '\0';
    parser.offset = end + 1;
    return out;
}

// Copies the run of number characters into a terminated buffer, since strtod needs a terminator
// that the input may not have, and lets strtod decide how much of the run is a number. From "1-2"
// it uses only "1", and the offset moves by that one byte; a lone "-" converts nothing and fails.
bool parse_number(Parser& parser, json_item_t* item)
{
    char literal[64];
    size_t n = 0;
    while (n < sizeof(literal) - 1 && parser.offset + n < parser.length) {
        char c = static_cast<char>(parser.text[parser.offset + n]);
        if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == 'e' || c == 'E' || c == '.'))
            break;
        literal[n++] = c;
    }
    literal[n] = '\0';
    char* used_end = nullptr;
    double value = std::strtod(literal, &used_end);
    if (used_end == literal)
        return false;
    size_t used = static_cast<size_t>(used_end - literal);
    item->type = JSON_NUMBER;
    item->double_value = value;
    item->int_value = json_int_view(value);
    // Only the part strtod used decides the kind. Text without a point or exponent also keeps an
    // exact integer, because a double cannot hold every 64-bit value: 9007199254740993 becomes
    // 9007199254740992 as a double but stays exact in value_int64.
    if (std::memchr(literal, '.', used) != nullptr || std::memchr(literal, 'e', used) != nullptr ||
        std::memchr(literal, 'E', used) != nullptr) {
        item->number_kind = JSON_NUMBER_DECIMAL;
    } else {
        // strtoll clamps at the 64-bit limits, as the value must.
        item->number_kind = JSON_NUMBER_INT64;
        item->value_int64 = std::strtoll(literal, nullptr, 10);
    }
    parser.offset += used;
    return true;
}

// An object's member: its key, a colon and the value.
bool parse_member(Parser& parser, json_item_t* member)
{
    if (parser.at_end() || parser.peek() != '"')
        return false;
    // The key is stored in the member at once, so it belongs to the tree even when the colon or
    // the value turns out to be bad.
    member->key = parse_string_text(parser);
    if (member->key == nullptr)
        return false;
    parser.skip_whitespace();
    if (parser.at_end() || parser.peek() != ':')
        return false;
    ++parser.offset;
    parser.skip_whitespace();
    return parse_value(parser, member);
}

// An array or object: its elements, each parsed by parse_element, separated
// by commas up to the closing character, linked as the item's children.
bool parse_container(Parser& parser, json_item_t* item, int type, char closing,
                     bool (*parse_element)(Parser&, json_item_t*))
{
    // Bounds the recursion: 1000 nested containers are accepted and the next one fails. Failing
    // returns leave depth raised, which does no harm because the whole parse is then given up.
    if (++parser.depth > JSON_NESTING_LIMIT)
        return false;
    item->type = type;
    ++parser.offset;
    parser.skip_whitespace();
    // Only an empty container may close here. After a comma the loop demands another element, so
    // [1,] fails when parse_value meets the bracket.
    if (!parser.at_end() && parser.peek() == closing) {
        ++parser.offset;
        --parser.depth;
        return true;
    }
    json_item_t* last = nullptr;
    for (;;) {
        json_item_t* element = json_new_item();
        if (element == nullptr)
            return false;
        // The element is linked before it is parsed, so that after a failure at any depth the root
        // still reaches every node and json_delete can free them all.
        if (last == nullptr) {
            item->child = element;
        } else {
            last->next = element;
            element->prev = last;
        }
        last = element;
        // Keeps the first child's prev on the last child, which gives access to the tail without a
        // walk. In [1,2] the first node points at itself after one element and at the second node
        // after two.
        item->child->prev = last;
        parser.skip_whitespace();
        if (!parse_element(parser, element))
            return false;
        parser.skip_whitespace();
        if (parser.at_end())
            return false;
        if (parser.peek() == closing)
            break;
        if (parser.peek() != ',')
            return false;
        ++parser.offset;
    }
    ++parser.offset;
    --parser.depth;
    return true;
}

bool parse_array(Parser& parser, json_item_t* item)
{
    return parse_container(parser, item, JSON_ARRAY, ']', parse_value);
}

bool parse_object(Parser& parser, json_item_t* item)
{
    return parse_container(parser, item, JSON_OBJECT, '}', parse_member);
}

// Chooses the parser by the first bytes and leaves the offset just behind the value. Callers skip
// whitespace beforehand, as a leading blank matches no case. The words are compared as prefixes,
// so in [nullx] the null is accepted here and the x is refused by parse_container.
bool parse_value(Parser& parser, json_item_t* item)
{
    if (parser.at_end())
        return false;
    if (parser.starts_with("null")) {
        item->type = JSON_NULL;
        parser.offset += 4;
        return true;
    }
    if (parser.starts_with("false")) {
        item->type = JSON_FALSE;
        parser.offset += 5;
        return true;
    }
    if (parser.starts_with("true")) {
        item->type = JSON_TRUE;
        item->int_value = 1;
        parser.offset += 4;
        return true;
    }
    unsigned char c = parser.peek();
    if (c == '"') {
        item->text_value = parse_string_text(parser);
        if (item->text_value == nullptr)
            return false;
        item->type = JSON_STRING;
        return true;
    }
    if (c == '-' || (c >= '0' && c <= '9'))
        return parse_number(parser, item);
    if (c == '[')
        return parse_array(parser, item);
    if (c == '{')
        return parse_object(parser, item);
    return false;
}

} // namespace

// The other parse functions end up here. A null text, a zero length or a failed root allocation
// returns null with the error pointer null and parse_end untouched; a syntax error sets both to
// the same place.
json_item_t* json_parse_with_length_opts(const char* text, size_t length, const char** parse_end,
                                         int require_null_terminated)
{
    last_error = nullptr;
    if (text == nullptr || length == 0)
        return nullptr;
    Parser parser{reinterpret_cast<const unsigned char*>(text), length, 0, 0};
    // A UTF-8 byte order mark is stepped over, as no value can begin with it.
    if (parser.starts_with("\xEF\xBB\xBF"))
        parser.offset = 3;
    json_item_t* root = json_new_item();
    if (root == nullptr)
        return nullptr;
    parser.skip_whitespace();
    bool ok = parse_value(parser, root);
    // Without this request, text behind the value is ignored: "1 x" succeeds and parse_end points
    // at the blank after the 1.
    if (ok && require_null_terminated) {
        parser.skip_whitespace();
        ok = parser.at_end() || parser.peek() == '\0';
    }
    if (!ok) {
        json_delete(root);
        // Clamped so that the error pointer stays inside the given text. For "" passed through
        // json_parse the length is 1 and the offset ends at 1, so the error points at byte 0, the
        // terminator.
        size_t at = parser.offset < length ? parser.offset : length - 1;
        last_error = text + at;
        if (parse_end != nullptr)
            *parse_end = last_error;
        return nullptr;
    }
    if (parse_end != nullptr)
        *parse_end = text + parser.offset;
    return root;
}

json_item_t* json_parse_with_opts(const char* text, const char** parse_end, int require_null_terminated)
{
    if (text == nullptr)
        return nullptr;
    // The terminator is counted in the length, so an empty text is parsed and reports an error
    // position instead of being turned away as zero length.
    return json_parse_with_length_opts(text, std::strlen(text) + 1, parse_end, require_null_terminated);
}

json_item_t* json_parse(const char* text)
{
    return json_parse_with_opts(text, nullptr, 0);
}

json_item_t* json_parse_with_length(const char* text, size_t length)
{
    return json_parse_with_length_opts(text, length, nullptr, 0);
}

const char* json_get_error_ptr()
{
    // Points into the text that was parsed, so it is usable only while the caller keeps that text.
    return last_error;
}

void json_minify(char* text)
{
    if (text == nullptr)
        return;
    // Each step writes no more bytes than it reads, so out never overtakes text and one buffer
    // serves for both.
    char* out = text;
    while (*text != '\0') {
        if (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n') {
            ++text;
        } else if (text[0] == '/' && text[1] == '/') {
            // The line break itself is left for the whitespace case to drop.
            while (*text != '\0' && *text != '\n')
                ++text;
        } else if (text[0] == '/' && text[1] == '*') {
            text += 2;
            while (*text != '\0' && !(text[0] == '*' && text[1] == '/'))
                ++text;
            if (*text != '\0')
                text += 2;
        } else if (*text == '"') {
            *out++ = *text++;
            // Strings are copied unchanged, blanks and slashes included. A backslash is copied
            // together with the byte after it, so an escaped quote does not end the string early.
            while (*text != '\0' && *text != '"') {
                if (*text == '\\' && text[1] != '\0')
                    *out++ = *text++;
                *out++ = *text++;
            }
            if (*text != '\0')
                *out++ = *text++;
        } else {
            *out++ = *text++;
        }
    }
    *out = '\0';
}
