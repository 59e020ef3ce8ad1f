// JSON of the platform layer: received text parsed into a tree of
// json_item_t nodes, and trees printed back in the formatted layout every
// message of the system uses. A number item may carry an exact signed 64-bit
// integer beside its double (every millisecond timestamp is one), and numbers
// print in a fixed-point form of their own, never with an exponent.
//
// A tree is owned by its root: json_delete on the root frees every node, text
// and key. Printed texts belong to the caller and go back through json_free.
// Every operation given a null item, key or text returns null or 0 or does
// nothing; none aborts. Trees are used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

// Item kinds (the low byte holds exactly one) and flags.
constexpr int JSON_INVALID = 0;
constexpr int JSON_FALSE = 1;
constexpr int JSON_TRUE = 2;
constexpr int JSON_NULL = 4;
constexpr int JSON_NUMBER = 8;
constexpr int JSON_STRING = 16;
constexpr int JSON_ARRAY = 32;
constexpr int JSON_OBJECT = 64;
constexpr int JSON_RAW = 128;          // pre-formatted JSON text printed as is
constexpr int JSON_IS_REFERENCE = 256;  // the node owns neither child nor text_value
constexpr int JSON_KEY_IS_CONST = 512;  // the node does not own its key

// number_kind values.
constexpr int JSON_NUMBER_FROM_DOUBLE = 0;
constexpr int JSON_NUMBER_DECIMAL = 1;  // parsed with a decimal point or an exponent
constexpr int JSON_NUMBER_INT64 = 2;    // value_int64 holds the exact value

// Nesting of arrays and objects the parser accepts.
constexpr int JSON_NESTING_LIMIT = 1000;
// A number whose text would be longer fails the whole print.
constexpr size_t JSON_NUMBER_TEXT_MAX = 25;

struct json_item_t {
    json_item_t* next;  // next sibling, null for the last
    json_item_t* prev;  // previous sibling; the first child's points at the last
    json_item_t* child;
    int32_t type;
    char* text_value;  // string or raw text
    int32_t int_value;  // double_value truncated toward zero, clamped to 32 bits
    double double_value;
    char* key;  // member key inside an object
    int32_t number_kind;
    int64_t value_int64;  // meaningful when number_kind is JSON_NUMBER_INT64
};

struct json_hooks_t {
    void* (*malloc_fn)(size_t size);
    void (*free_fn)(void* pointer);
};

// Replaces the allocation functions (a null pair restores the C library's).
void json_init_hooks(const json_hooks_t* hooks);
void* json_malloc(size_t size);
void json_free(void* pointer);

// Parsing. Null on a syntax error, nesting beyond the limit or short memory.
json_item_t* json_parse(const char* text);
json_item_t* json_parse_with_length(const char* text, size_t length);
// With an end pointer (where parsing stopped) and, when asked, a value that must
// be followed (after whitespace) by the end of the text.
json_item_t* json_parse_with_opts(const char* text, const char** parse_end, int require_null_terminated);
json_item_t* json_parse_with_length_opts(const char* text, size_t length, const char** parse_end,
                                         int require_null_terminated);
// Where the last failed parse stopped (meaningful on the thread that parsed).
const char* json_get_error_ptr();
// Removes whitespace and comments from a JSON text in place.
void json_minify(char* text);

// Printing: a new heap text (free it with json_free), or null.
char* json_print(const json_item_t* item);
char* json_print_unformatted(const json_item_t* item);
char* json_print_buffered(const json_item_t* item, int prebuffer, int formatted);
// Into the caller's buffer; 1 when it fit, else 0.
int json_print_preallocated(json_item_t* item, char* buffer, int length, int formatted);

void json_delete(json_item_t* item);

// Creating items.
json_item_t* json_create_null();
json_item_t* json_create_true();
json_item_t* json_create_false();
json_item_t* json_create_bool(int flag);
json_item_t* json_create_number(double value);
json_item_t* json_create_int64(int64_t value);
json_item_t* json_create_string(const char* text);
json_item_t* json_create_raw(const char* text);
json_item_t* json_create_array();
json_item_t* json_create_object();
json_item_t* json_create_string_reference(const char* text);
json_item_t* json_create_object_reference(const json_item_t* child);
json_item_t* json_create_array_reference(const json_item_t* child);
json_item_t* json_create_int_array(const int* numbers, int count);
json_item_t* json_create_float_array(const float* numbers, int count);
json_item_t* json_create_double_array(const double* numbers, int count);
json_item_t* json_create_string_array(const char* const* texts, int count);

// Adding children: 1 when added, else 0.
int json_add_item_to_array(json_item_t* array, json_item_t* item);
int json_add_item_to_object(json_item_t* object, const char* key, json_item_t* item);
// The key is kept as given and never freed.
int json_add_item_to_object_cs(json_item_t* object, const char* key, json_item_t* item);
int json_add_item_reference_to_array(json_item_t* array, json_item_t* item);
int json_add_item_reference_to_object(json_item_t* object, const char* key, json_item_t* item);

// Adding members: the new member, or null with nothing added.
json_item_t* json_add_null_to_object(json_item_t* object, const char* key);
json_item_t* json_add_true_to_object(json_item_t* object, const char* key);
json_item_t* json_add_false_to_object(json_item_t* object, const char* key);
json_item_t* json_add_bool_to_object(json_item_t* object, const char* key, int flag);
json_item_t* json_add_number_to_object(json_item_t* object, const char* key, double value);
json_item_t* json_add_int64_to_object(json_item_t* object, const char* key, int64_t value);
json_item_t* json_add_string_to_object(json_item_t* object, const char* key, const char* text);
json_item_t* json_add_raw_to_object(json_item_t* object, const char* key, const char* text);
json_item_t* json_add_object_to_object(json_item_t* object, const char* key);
json_item_t* json_add_array_to_object(json_item_t* object, const char* key);

// Reading.
int json_get_array_size(const json_item_t* array);
json_item_t* json_get_array_item(const json_item_t* array, int index);
// The first member whose key equals the key, ignoring ASCII case.
json_item_t* json_get_object_item(const json_item_t* object, const char* key);
json_item_t* json_get_object_item_case_sensitive(const json_item_t* object, const char* key);
int json_has_object_item(const json_item_t* object, const char* key);
char* json_get_string(const json_item_t* item);
// The double, or NaN for anything but a number.
double json_get_number(const json_item_t* item);
// 0 and the value of a member holding a 64-bit integer, else -1.
int json_get_int64_from_object(const json_item_t* object, const char* key, int64_t* value);

int json_is_invalid(const json_item_t* item);
int json_is_false(const json_item_t* item);
int json_is_true(const json_item_t* item);
int json_is_bool(const json_item_t* item);
int json_is_null(const json_item_t* item);
int json_is_number(const json_item_t* item);
int json_is_string(const json_item_t* item);
int json_is_array(const json_item_t* item);
int json_is_object(const json_item_t* item);
int json_is_raw(const json_item_t* item);

// Taking children out (the detached item is the caller's) and deleting them.
json_item_t* json_detach_item_via_pointer(json_item_t* parent, json_item_t* item);
json_item_t* json_detach_item_from_array(json_item_t* array, int index);
void json_delete_item_from_array(json_item_t* array, int index);
json_item_t* json_detach_item_from_object(json_item_t* object, const char* key);
json_item_t* json_detach_item_from_object_case_sensitive(json_item_t* object, const char* key);
void json_delete_item_from_object(json_item_t* object, const char* key);
void json_delete_item_from_object_case_sensitive(json_item_t* object, const char* key);

// Inserting and replacing: 1 when done, else 0 (the new item is then still the caller's).
int json_insert_item_in_array(json_item_t* array, int index, json_item_t* item);
int json_replace_item_via_pointer(json_item_t* parent, json_item_t* item, json_item_t* replacement);
int json_replace_item_in_array(json_item_t* array, int index, json_item_t* replacement);
int json_replace_item_in_object(json_item_t* object, const char* key, json_item_t* replacement);
int json_replace_item_in_object_case_sensitive(json_item_t* object, const char* key, json_item_t* replacement);

// Sets double_value and the clamped int_value; returns the value (NaN for a null item).
double json_set_number(json_item_t* item, double value);
// Replaces the text of a string item that owns it; the new text, or null.
char* json_set_string(json_item_t* item, const char* text);

// A copy of the item (and of its children when recurse), or null.
json_item_t* json_duplicate(const json_item_t* item, int recurse);
// 1 when both trees are equal: same kinds, texts and members (keys compared
// with or without case), numbers equal within the double's precision.
int json_compare(const json_item_t* a, const json_item_t* b, int case_sensitive);

// The number text of a number item into out (at least 64 bytes): its length,
// or -1 when it would be longer than JSON_NUMBER_TEXT_MAX (the print fails).
int json_format_number(const json_item_t* item, char* out, size_t size);
