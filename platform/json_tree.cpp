// JSON trees: allocation, items, children and their lookup, copies and comparison.
#include "platform/json.h"
#include "platform/json_alloc.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Builds, changes, searches, copies and compares JSON trees, taking memory from one process-wide
// pair of hooks. Children form a list in which next ends in null while the first child's prev
// points at the last, so appending needs no walk; whatever links or unlinks a child must keep that
// up. A parent owns its children, and json_delete frees a whole subtree except for what the
// reference and constant key flags mark as borrowed. Most public functions check their arguments
// and pass on to the shared helpers. Hooks should be set before the first allocation, since a
// block is freed by whichever hook is current then.
json_hooks_t hooks = {std::malloc, std::free};

// Folds only the ASCII letters, whatever the locale; bytes of UTF-8 sequences stay unchanged.
int lower(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

bool keys_equal(const char* a, const char* b, bool case_sensitive)
{
    if (case_sensitive)
        return std::strcmp(a, b) == 0;
    for (;; ++a, ++b) {
        // A shorter key ends here as well, since its zero differs from the other key's next byte.
        // The test below therefore needs to look at one side only.
        if (lower(static_cast<unsigned char>(*a)) != lower(static_cast<unsigned char>(*b)))
            return false;
        if (*a == '\0')
            return true;
    }
}

// Returns the first match in list order, so a later duplicate of a key stays hidden until the
// earlier one is removed. Children without a key are skipped, and the kind of the parent is not
// checked.
json_item_t* find_member(const json_item_t* object, const char* key, bool case_sensitive)
{
    if (object == nullptr || key == nullptr)
        return nullptr;
    for (json_item_t* member = object->child; member != nullptr; member = member->next)
        if (member->key != nullptr && keys_equal(member->key, key, case_sensitive))
            return member;
    return nullptr;
}

// Links the item in as the last child without walking the list. Its old links are overwritten, so
// it must not be in another list. Adding a gives a.prev = a; adding b then gives a.next = b,
// b.prev = a and a.prev = b.
void append_child(json_item_t* parent, json_item_t* item)
{
    item->next = nullptr;
    json_item_t* first = parent->child;
    if (first == nullptr) {
        parent->child = item;
        item->prev = item;
        return;
    }
    // A first child with no back link is taken to be the last one too.
    json_item_t* last = first->prev != nullptr ? first->prev : first;
    last->next = item;
    item->prev = last;
    first->prev = item;
}

// The new item is all zero apart from its type, so it has no links, key, text or children.
json_item_t* create_kind(int type)
{
    json_item_t* item = json_new_item();
    if (item != nullptr)
        item->type = type;
    return item;
}

// Copies the text, so the caller keeps its own. Null text is refused before anything is allocated.
json_item_t* create_text_item(int type, const char* text)
{
    if (text == nullptr)
        return nullptr;
    json_item_t* item = create_kind(type);
    if (item == nullptr)
        return nullptr;
    item->text_value = json_strdup(text);
    if (item->text_value == nullptr) {
        json_delete(item);
        return nullptr;
    }
    return item;
}

// A reference node: shares child and text with its target.
json_item_t* create_reference(const json_item_t* item)
{
    if (item == nullptr)
        return nullptr;
    json_item_t* reference = json_new_item();
    if (reference == nullptr)
        return nullptr;
    *reference = *item;
    // The struct copy also took the target's key pointer, which only the target may free. Both the
    // key and its constant flag are dropped, and the parent gives the reference a key of its own.
    reference->key = nullptr;
    // This flag stops json_delete from freeing the shared child and text. The target must
    // therefore outlive the reference.
    reference->type = (item->type & ~JSON_KEY_IS_CONST) | JSON_IS_REFERENCE;
    reference->next = nullptr;
    reference->prev = nullptr;
    return reference;
}

// Names the item and appends it. The object owns the item only when 1 is returned; on 0 the item
// is unchanged and still the caller's. Existing members with the same key are kept.
int add_member(json_item_t* object, const char* key, json_item_t* item, bool constant_key)
{
    if (object == nullptr || key == nullptr || item == nullptr || object == item)
        return 0;
    // A copied key is made before the old one is freed, so failure changes nothing and the item's
    // own key may be passed in. A constant key is stored as the caller's pointer and must outlive
    // the item.
    char* new_key = constant_key ? const_cast<char*>(key) : json_strdup(key);
    if (new_key == nullptr)
        return 0;
    if ((item->type & JSON_KEY_IS_CONST) == 0 && item->key != nullptr)
        json_free(item->key);
    item->key = new_key;
    // The flag must match the key just stored, because it decides whether json_delete frees it.
    if (constant_key)
        item->type |= JSON_KEY_IS_CONST;
    else
        item->type &= ~JSON_KEY_IS_CONST;
    append_child(object, item);
    return 1;
}

// Adds a created member; deletes it when it could not be added.
json_item_t* add_created(json_item_t* object, const char* key, json_item_t* item)
{
    // Lets callers pass the result of a create call straight in, failed or not.
    if (item == nullptr)
        return nullptr;
    if (add_member(object, key, item, false) == 0) {
        json_delete(item);
        return nullptr;
    }
    return item;
}

// Builds all or nothing: if one number cannot be created, the partial array is deleted. A count of
// 0 gives an empty array, and a failed array skips the loop and is returned as null.
template <typename T>
json_item_t* create_number_array(const T* numbers, int count)
{
    if (numbers == nullptr || count < 0)
        return nullptr;
    json_item_t* array = json_create_array();
    for (int i = 0; array != nullptr && i < count; ++i) {
        json_item_t* number = json_create_number(static_cast<double>(numbers[i]));
        if (number == nullptr) {
            json_delete(array);
            return nullptr;
        }
        append_child(array, number);
    }
    return array;
}

json_item_t* detach_member(json_item_t* object, const char* key, bool case_sensitive)
{
    // A missing member arrives as null, which the detach answers with null.
    return json_detach_item_via_pointer(object, find_member(object, key, case_sensitive));
}

// Puts the replacement where the matching member was and deletes that member. Nothing is added
// when the key is missing, and on 0 the caller still owns the replacement.
int replace_member(json_item_t* object, const char* key, json_item_t* replacement, bool case_sensitive)
{
    if (replacement == nullptr || key == nullptr)
        return 0;
    json_item_t* old = find_member(object, key, case_sensitive);
    if (old == nullptr)
        return 0;
    char* new_key = json_strdup(key);
    // The new key is the caller's spelling, so replacing "name" through "NAME" without case leaves
    // a member called "NAME". It is copied before the replacement's key is freed, since both may
    // be the same text.
    if (new_key == nullptr)
        return 0;
    if ((replacement->type & JSON_KEY_IS_CONST) == 0 && replacement->key != nullptr)
        json_free(replacement->key);
    replacement->key = new_key;
    replacement->type &= ~JSON_KEY_IS_CONST;
    return json_replace_item_via_pointer(object, old, replacement);
}

// Allows for rounding relative to the larger value: 0.1 + 0.2 and 0.3 differ by about 5.6e-17,
// under the 6.7e-17 allowed at that size, and count as equal. NaN equals nothing, itself included.
bool numbers_equal(double a, double b)
{
    if (a == b)
        return true;  // infinities too, whose difference is not a number
    double scale = std::fmax(std::fabs(a), std::fabs(b));
    return std::fabs(a - b) <= scale * std::numeric_limits<double>::epsilon();
}

bool texts_equal(const char* a, const char* b)
{
    // Two null texts are equal, but null and an empty text are not.
    if (a == nullptr || b == nullptr)
        return a == b;
    return std::strcmp(a, b) == 0;
}

} // namespace

void json_init_hooks(const json_hooks_t* hooks_in)
{
    // Null, or a pair with both entries null, brings back the C library's functions. If only one
    // is given, the other comes from the C library.
    if (hooks_in == nullptr || (hooks_in->malloc_fn == nullptr && hooks_in->free_fn == nullptr)) {
        hooks = {std::malloc, std::free};
        return;
    }
    hooks.malloc_fn = hooks_in->malloc_fn != nullptr ? hooks_in->malloc_fn : std::malloc;
    hooks.free_fn = hooks_in->free_fn != nullptr ? hooks_in->free_fn : std::free;
}

void* json_malloc(size_t size)
{
    return hooks.malloc_fn(size);
}

void json_free(void* pointer)
{
    if (pointer != nullptr)
        hooks.free_fn(pointer);
}

// Works only while both hooks are the C library's, because a custom pair has no matching realloc.
// Null leaves the old block valid and still owned by the caller, who must then allocate and copy.
void* json_realloc_if_default(void* pointer, size_t size)
{
    if (hooks.malloc_fn != std::malloc || hooks.free_fn != std::free)
        return nullptr;
    return std::realloc(pointer, size);
}

json_item_t* json_new_item()
{
    auto* item = static_cast<json_item_t*>(json_malloc(sizeof(json_item_t)));
    if (item != nullptr)
        std::memset(item, 0, sizeof(json_item_t));
    return item;
}

// The copy comes from the hooks, so json_free is its proper release. Null gives null, which
// callers can't tell from a failed allocation.
char* json_strdup(const char* text)
{
    if (text == nullptr)
        return nullptr;
    size_t length = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(json_malloc(length));
    if (copy != nullptr)
        std::memcpy(copy, text, length);
    return copy;
}

// Gives the 32-bit view of a double, cut toward zero and held at the limits: 3e9 becomes
// 2147483647 and -2.7 becomes -2.
int32_t json_int_view(double value)
{
    // NaN fails both range tests below and would reach the cast, which is undefined for it.
    if (std::isnan(value))
        return 0;
    if (value >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// Frees the item and also every sibling after it. To delete a single child, detach it first so
// that its next is null. Siblings are handled by the loop and children by recursion, so stack use
// follows the nesting depth.
void json_delete(json_item_t* item)
{
    while (item != nullptr) {
        // Read now, because the item is gone by the end of the round.
        json_item_t* next = item->next;
        // A reference only borrows its child and text. Its key is a separate matter, decided by
        // the other flag.
        if ((item->type & JSON_IS_REFERENCE) == 0) {
            if (item->child != nullptr)
                json_delete(item->child);
            json_free(item->text_value);
        }
        if ((item->type & JSON_KEY_IS_CONST) == 0)
            json_free(item->key);
        json_free(item);
        item = next;
    }
}

json_item_t* json_create_null()
{
    return create_kind(JSON_NULL);
}

json_item_t* json_create_true()
{
    json_item_t* item = create_kind(JSON_TRUE);
    // The integer view of true is 1; false keeps the 0 of a new item.
    if (item != nullptr)
        item->int_value = 1;
    return item;
}

json_item_t* json_create_false()
{
    return create_kind(JSON_FALSE);
}

json_item_t* json_create_bool(int flag)
{
    return flag ? json_create_true() : json_create_false();
}

json_item_t* json_create_number(double value)
{
    json_item_t* item = create_kind(JSON_NUMBER);
    if (item != nullptr)
        json_set_number(item, value);
    return item;
}

// Keeps the exact integer beside the nearest double, which can differ above 2^53: 9007199254740993
// is held as 9007199254740992.0.
json_item_t* json_create_int64(int64_t value)
{
    json_item_t* item = create_kind(JSON_NUMBER);
    if (item == nullptr)
        return nullptr;
    item->number_kind = JSON_NUMBER_INT64;
    item->value_int64 = value;
    item->double_value = static_cast<double>(value);
    // Zero on purpose of the printing: for 7 the double differs from this view, so
    // json_format_number goes on to the exact 64-bit value.
    item->int_value = 0;
    return item;
}

json_item_t* json_create_string(const char* text)
{
    return create_text_item(JSON_STRING, text);
}

json_item_t* json_create_raw(const char* text)
{
    return create_text_item(JSON_RAW, text);
}

json_item_t* json_create_array()
{
    return create_kind(JSON_ARRAY);
}

json_item_t* json_create_object()
{
    return create_kind(JSON_OBJECT);
}

// Stores the caller's pointer without a copy. The text must outlive the item, and the flag keeps
// json_delete from freeing it.
json_item_t* json_create_string_reference(const char* text)
{
    if (text == nullptr)
        return nullptr;
    json_item_t* item = create_kind(JSON_STRING | JSON_IS_REFERENCE);
    if (item != nullptr)
        item->text_value = const_cast<char*>(text);
    return item;
}

// Wraps an existing list of members without owning it; child is the first of them. Null is
// accepted and gives an empty object.
json_item_t* json_create_object_reference(const json_item_t* child)
{
    json_item_t* item = create_kind(JSON_OBJECT | JSON_IS_REFERENCE);
    if (item != nullptr)
        item->child = const_cast<json_item_t*>(child);
    return item;
}

json_item_t* json_create_array_reference(const json_item_t* child)
{
    json_item_t* item = create_kind(JSON_ARRAY | JSON_IS_REFERENCE);
    if (item != nullptr)
        item->child = const_cast<json_item_t*>(child);
    return item;
}

json_item_t* json_create_int_array(const int* numbers, int count)
{
    return create_number_array(numbers, count);
}

json_item_t* json_create_float_array(const float* numbers, int count)
{
    return create_number_array(numbers, count);
}

json_item_t* json_create_double_array(const double* numbers, int count)
{
    return create_number_array(numbers, count);
}

json_item_t* json_create_string_array(const char* const* texts, int count)
{
    if (texts == nullptr || count < 0)
        return nullptr;
    json_item_t* array = json_create_array();
    for (int i = 0; array != nullptr && i < count; ++i) {
        json_item_t* text = json_create_string(texts[i]);
        // A null entry among the texts fails as well, and then the whole array is dropped.
        if (text == nullptr) {
            json_delete(array);
            return nullptr;
        }
        append_child(array, text);
    }
    return array;
}

// On 1 the array owns the item; on 0 it stays with the caller. An item that sits in another parent
// must be detached before.
int json_add_item_to_array(json_item_t* array, json_item_t* item)
{
    if (array == nullptr || item == nullptr || array == item)
        return 0;
    append_child(array, item);
    return 1;
}

int json_add_item_to_object(json_item_t* object, const char* key, json_item_t* item)
{
    return add_member(object, key, item, false);
}

// Avoids the copy of the key, which suits literals: the pointer itself is kept and never freed
// here.
int json_add_item_to_object_cs(json_item_t* object, const char* key, json_item_t* item)
{
    return add_member(object, key, item, true);
}

// Adds a second node for the item, which stays in its own parent and list. Only the small node
// belongs to the array.
int json_add_item_reference_to_array(json_item_t* array, json_item_t* item)
{
    if (array == nullptr)
        return 0;
    json_item_t* reference = create_reference(item);
    if (reference == nullptr)
        return 0;
    if (json_add_item_to_array(array, reference) == 0) {
        json_delete(reference);
        return 0;
    }
    return 1;
}

int json_add_item_reference_to_object(json_item_t* object, const char* key, json_item_t* item)
{
    // Checked before the reference is made, so bad arguments cost no allocation.
    if (object == nullptr || key == nullptr)
        return 0;
    json_item_t* reference = create_reference(item);
    if (reference == nullptr)
        return 0;
    if (add_member(object, key, reference, false) == 0) {
        json_delete(reference);
        return 0;
    }
    return 1;
}

// This and the similar functions below return the new member, which the object owns, or null with
// nothing added. The arguments are tested first so that no item is created without a place to go.
json_item_t* json_add_null_to_object(json_item_t* object, const char* key)
{
    return object != nullptr && key != nullptr ? add_created(object, key, json_create_null()) : nullptr;
}

json_item_t* json_add_true_to_object(json_item_t* object, const char* key)
{
    return object != nullptr && key != nullptr ? add_created(object, key, json_create_true()) : nullptr;
}

json_item_t* json_add_false_to_object(json_item_t* object, const char* key)
{
    return object != nullptr && key != nullptr ? add_created(object, key, json_create_false()) : nullptr;
}

json_item_t* json_add_bool_to_object(json_item_t* object, const char* key, int flag)
{
    return object != nullptr && key != nullptr ? add_created(object, key, json_create_bool(flag)) : nullptr;
}

json_item_t* json_add_number_to_object(json_item_t* object, const char* key, double value)
{
    return object != nullptr && key != nullptr ? add_created(object, key, json_create_number(value)) : nullptr;
}

json_item_t* json_add_int64_to_object(json_item_t* object, const char* key, int64_t value)
{
    return object != nullptr && key != nullptr ? add_created(object, key, json_create_int64(value)) : nullptr;
}

json_item_t* json_add_string_to_object(json_item_t* object, const char* key, const char* text)
{
    // Null text makes the creation fail, so no member is added.
    return object != nullptr && key != nullptr ? add_created(object, key, json_create_string(text)) : nullptr;
}

json_item_t* json_add_raw_to_object(json_item_t* object, const char* key, const char* text)
{
    return object != nullptr && key != nullptr ? add_created(object, key, json_create_raw(text)) : nullptr;
}

json_item_t* json_add_object_to_object(json_item_t* object, const char* key)
{
    return object != nullptr && key != nullptr ? add_created(object, key, json_create_object()) : nullptr;
}

json_item_t* json_add_array_to_object(json_item_t* object, const char* key)
{
    return object != nullptr && key != nullptr ? add_created(object, key, json_create_array()) : nullptr;
}

// Counts by walking the list, as no size is stored. It works for objects too.
int json_get_array_size(const json_item_t* array)
{
    if (array == nullptr)
        return 0;
    int size = 0;
    for (const json_item_t* child = array->child; child != nullptr; child = child->next)
        ++size;
    return size;
}

json_item_t* json_get_array_item(const json_item_t* array, int index)
{
    if (array == nullptr || index < 0)
        return nullptr;
    json_item_t* child = array->child;
    // The index counts the steps left, so 2 moves on twice. Past the end the result is null.
    while (child != nullptr && index-- > 0)
        child = child->next;
    return child;
}

// The plain lookup ignores ASCII case; use the case sensitive one where "id" and "ID" are
// different members.
json_item_t* json_get_object_item(const json_item_t* object, const char* key)
{
    return find_member(object, key, false);
}

json_item_t* json_get_object_item_case_sensitive(const json_item_t* object, const char* key)
{
    return find_member(object, key, true);
}

int json_has_object_item(const json_item_t* object, const char* key)
{
    return find_member(object, key, false) != nullptr ? 1 : 0;
}

// Returns the item's own text, not a copy. It stays valid until the text is replaced or the item
// is deleted.
char* json_get_string(const json_item_t* item)
{
    return json_is_string(item) ? item->text_value : nullptr;
}

// NaN stands for "not a number item", so callers must test with isnan and not with ==.
double json_get_number(const json_item_t* item)
{
    return json_is_number(item) ? item->double_value : std::nan("");
}

// Accepts only numbers marked as 64-bit; a double is refused even when it is whole. On -1 the
// caller's value is left untouched.
int json_get_int64_from_object(const json_item_t* object, const char* key, int64_t* value)
{
    json_item_t* member = find_member(object, key, false);
    if (member == nullptr || value == nullptr || !json_is_number(member) || member->number_kind != JSON_NUMBER_INT64)
        return -1;
    *value = member->value_int64;
    return 0;
}

int json_is_invalid(const json_item_t* item)
{
    return item != nullptr && (item->type & 0xFF) == JSON_INVALID ? 1 : 0;
}

int json_is_false(const json_item_t* item)
{
    return item != nullptr && (item->type & 0xFF) == JSON_FALSE ? 1 : 0;
}

int json_is_true(const json_item_t* item)
{
    return item != nullptr && (item->type & 0xFF) == JSON_TRUE ? 1 : 0;
}

int json_is_bool(const json_item_t* item)
{
    // Tests for either of two bits where the other checks compare the whole low byte. This relies
    // on the kinds being separate bits.
    return item != nullptr && (item->type & (JSON_TRUE | JSON_FALSE)) != 0 ? 1 : 0;
}

int json_is_null(const json_item_t* item)
{
    return item != nullptr && (item->type & 0xFF) == JSON_NULL ? 1 : 0;
}

int json_is_number(const json_item_t* item)
{
    return item != nullptr && (item->type & 0xFF) == JSON_NUMBER ? 1 : 0;
}

int json_is_string(const json_item_t* item)
{
    return item != nullptr && (item->type & 0xFF) == JSON_STRING ? 1 : 0;
}

int json_is_array(const json_item_t* item)
{
    return item != nullptr && (item->type & 0xFF) == JSON_ARRAY ? 1 : 0;
}

int json_is_object(const json_item_t* item)
{
    return item != nullptr && (item->type & 0xFF) == JSON_OBJECT ? 1 : 0;
}

int json_is_raw(const json_item_t* item)
{
    return item != nullptr && (item->type & 0xFF) == JSON_RAW ? 1 : 0;
}

// Unlinks the item without freeing it, and the caller then owns it. The item must really be a
// child of this parent, as the list is not searched. Its key stays with it.
json_item_t* json_detach_item_via_pointer(json_item_t* parent, json_item_t* item)
{
    if (parent == nullptr || item == nullptr || parent->child == nullptr)
        return nullptr;
    json_item_t* first = parent->child;
    if (item == first) {
        parent->child = item->next;
        // The new first child inherits the pointer to the last: removing a from a, b, c sets
        // b.prev = c. With only two children, b then points at itself.
        if (item->next != nullptr)
            item->next->prev = item->prev;
    } else {
        if (item->prev == nullptr)
            return nullptr;  // not a child of this parent
        item->prev->next = item->next;
        if (item->next != nullptr)
            item->next->prev = item->prev;
        else
            first->prev = item->prev;  // the item was the last child
    }
    // Without this a later json_delete of the item would run on into its former siblings.
    item->next = nullptr;
    item->prev = nullptr;
    return item;
}

json_item_t* json_detach_item_from_array(json_item_t* array, int index)
{
    return json_detach_item_via_pointer(array, json_get_array_item(array, index));
}

void json_delete_item_from_array(json_item_t* array, int index)
{
    // An index out of range detaches nothing, and deleting null does nothing.
    json_delete(json_detach_item_from_array(array, index));
}

json_item_t* json_detach_item_from_object(json_item_t* object, const char* key)
{
    return detach_member(object, key, false);
}

json_item_t* json_detach_item_from_object_case_sensitive(json_item_t* object, const char* key)
{
    return detach_member(object, key, true);
}

void json_delete_item_from_object(json_item_t* object, const char* key)
{
    json_delete(detach_member(object, key, false));
}

void json_delete_item_from_object_case_sensitive(json_item_t* object, const char* key)
{
    json_delete(detach_member(object, key, true));
}

// Places the item before the child now at the index, or at the end when the index is past it.
// Inserting x at 1 into a, b gives a, x, b.
int json_insert_item_in_array(json_item_t* array, int index, json_item_t* item)
{
    if (array == nullptr || item == nullptr || index < 0 || array == item)
        return 0;
    json_item_t* after = json_get_array_item(array, index);
    if (after == nullptr) {
        append_child(array, item);
        return 1;
    }
    item->next = after;
    item->prev = after->prev;
    if (after == array->child) {
        array->child = item;  // the new first child: its prev keeps pointing at the last
    } else {
        // Must run before the back link below changes, since it reaches the left neighbour through
        // it.
        after->prev->next = item;
    }
    after->prev = item;
    return 1;
}

// Swaps the replacement into the item's place and deletes the item. The replacement must be in no
// other list, and its key is left as it is. On 0 nothing is changed or freed.
int json_replace_item_via_pointer(json_item_t* parent, json_item_t* item, json_item_t* replacement)
{
    if (parent == nullptr || item == nullptr || replacement == nullptr || parent->child == nullptr)
        return 0;
    // Going on would delete the very item that is to stay.
    if (item == replacement)
        return 1;
    json_item_t* first = parent->child;
    if (item != first && item->prev == nullptr)
        return 0;
    // Taking both links keeps the position. For a first child with siblings, the copied prev is
    // the needed pointer to the last.
    replacement->next = item->next;
    replacement->prev = item->prev;
    if (item->next != nullptr)
        item->next->prev = replacement;
    if (item == first) {
        parent->child = replacement;
        if (item->prev == item)
            replacement->prev = replacement;  // the only child
    } else {
        item->prev->next = replacement;
        // When the last child is replaced, the first one's back link has to follow, or the next
        // append would write to a deleted item.
        if (first->prev == item)
            first->prev = replacement;
    }
    // Cut off from the list first, so that json_delete frees this item alone.
    item->next = nullptr;
    item->prev = nullptr;
    json_delete(item);
    return 1;
}

int json_replace_item_in_array(json_item_t* array, int index, json_item_t* replacement)
{
    if (index < 0)
        return 0;
    // An index past the end fails here, unlike an insert, which appends.
    return json_replace_item_via_pointer(array, json_get_array_item(array, index), replacement);
}

int json_replace_item_in_object(json_item_t* object, const char* key, json_item_t* replacement)
{
    return replace_member(object, key, replacement, false);
}

int json_replace_item_in_object_case_sensitive(json_item_t* object, const char* key, json_item_t* replacement)
{
    return replace_member(object, key, replacement, true);
}

// Sets the double and its 32-bit view together; json_format_number compares the two to choose the
// integer form, so they must not drift apart.
double json_set_number(json_item_t* item, double value)
{
    if (item == nullptr)
        return std::nan("");
    item->double_value = value;
    item->int_value = json_int_view(value);
    return value;
}

char* json_set_string(json_item_t* item, const char* text)
{
    // A reference is refused because its text belongs to someone else and must not be freed.
    if (!json_is_string(item) || (item->type & JSON_IS_REFERENCE) != 0 || text == nullptr)
        return nullptr;
    if (item->text_value == text)
        return item->text_value;
    // Copied before the old text is freed, so a failure keeps the old value and the new text may
    // even be a part of the old.
    char* copy = json_strdup(text);
    if (copy == nullptr)
        return nullptr;
    json_free(item->text_value);
    item->text_value = copy;
    return copy;
}

// Copies one item with its key but without its siblings. With recurse 0 an array or object comes
// out empty. The copy is unlinked and belongs to the caller.
json_item_t* json_duplicate(const json_item_t* item, int recurse)
{
    if (item == nullptr)
        return nullptr;
    json_item_t* copy = json_new_item();
    if (copy == nullptr)
        return nullptr;
    // The copy gets its own text and children even from a reference, so it must own and free them.
    // The constant key flag stays, to match the shared key pointer below.
    copy->type = item->type & ~JSON_IS_REFERENCE;
    copy->int_value = item->int_value;
    copy->double_value = item->double_value;
    copy->number_kind = item->number_kind;
    copy->value_int64 = item->value_int64;
    bool failed = false;
    if (item->text_value != nullptr) {
        copy->text_value = json_strdup(item->text_value);
        failed = copy->text_value == nullptr;
    }
    if (!failed && item->key != nullptr) {
        if ((item->type & JSON_KEY_IS_CONST) != 0) {
            copy->key = item->key;
        } else {
            copy->key = json_strdup(item->key);
            failed = copy->key == nullptr;
        }
    }
    // The first failure ends the loop, and one json_delete below removes all that was copied so
    // far.
    for (const json_item_t* child = item->child; !failed && recurse && child != nullptr; child = child->next) {
        json_item_t* child_copy = json_duplicate(child, 1);
        if (child_copy == nullptr)
            failed = true;
        else
            append_child(copy, child_copy);
    }
    if (failed) {
        json_delete(copy);
        return nullptr;
    }
    return copy;
}

// Compares kinds and values but not the keys of a and b themselves. case_sensitive affects only
// member lookup; string values are always compared exactly.
int json_compare(const json_item_t* a, const json_item_t* b, int case_sensitive)
{
    // Comes before the identity test, so an invalid item is not even equal to itself. Flags are
    // masked out, so a reference can equal its target.
    if (a == nullptr || b == nullptr || (a->type & 0xFF) != (b->type & 0xFF) || json_is_invalid(a))
        return 0;
    if (a == b)
        return 1;
    switch (a->type & 0xFF) {
    case JSON_FALSE:
    case JSON_TRUE:
    case JSON_NULL:
        return 1;
    case JSON_NUMBER:
        return numbers_equal(a->double_value, b->double_value) ? 1 : 0;
    case JSON_STRING:
    case JSON_RAW:
        return texts_equal(a->text_value, b->text_value) ? 1 : 0;
    case JSON_ARRAY: {
        const json_item_t* x = a->child;
        const json_item_t* y = b->child;
        for (; x != nullptr && y != nullptr; x = x->next, y = y->next)
            if (!json_compare(x, y, case_sensitive))
                return 0;
        // Equal only if both lists ended together: with 1, 2 against 1, x is still at 2 while y is
        // null.
        return x == y ? 1 : 0;
    }
    case JSON_OBJECT: {
        // Each side's members must be found in the other, so that neither holds more.
        for (const json_item_t* x = a->child; x != nullptr; x = x->next) {
            // Members are matched by key, so their order does not matter. A member without a key
            // makes the objects unequal.
            const json_item_t* y = x->key != nullptr ? find_member(b, x->key, case_sensitive != 0) : nullptr;
            if (y == nullptr || !json_compare(x, y, case_sensitive))
                return 0;
        }
        // The first pass accepts a:1 against a:1, b:2; this one looks for b in the first object
        // and fails.
        for (const json_item_t* y = b->child; y != nullptr; y = y->next) {
            const json_item_t* x = y->key != nullptr ? find_member(a, y->key, case_sensitive != 0) : nullptr;
            if (x == nullptr || !json_compare(x, y, case_sensitive))
                return 0;
        }
        return 1;
    }
    default:
        return 0;
    }
}
