/*
 * Checks the tree operations: adding, detaching, inserting, replacing, referencing, duplicating
 * and comparing items. Results are read back as printed text, as joined keys or through the
 * sibling links, where next ends in null and the first child's prev points at the last child. The
 * two allocation tests route the library's memory through counting hooks that share two counters,
 * one for live blocks and one for a budget after which allocation fails. Everything allocated
 * under those hooks has to be released before the fixture restores the defaults.
 */
#include "platform/json.h"
#include "tests/support/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

// Counts live blocks of the JSON allocator, so a leak or a double free shows.
int live_blocks = 0;
int fail_after = -1;  // allocations left before they fail; -1 never

// A refused request is not counted, so live_blocks rises only for requests passed on to malloc.
// With fail_after at 2, two calls succeed and bring it to 0, and every later call fails until a
// test sets it again.
void* counting_malloc(size_t size)
{
    if (fail_after == 0)
        return nullptr;
    if (fail_after > 0)
        --fail_after;
    ++live_blocks;
    return std::malloc(size);
}

// The count drops for a null pointer too, so a null that reached this hook would leave the balance
// below zero.
void counting_free(void* pointer)
{
    --live_blocks;
    std::free(pointer);
}

// The counters are reset before the hooks go in, because they are globals that keep their values
// from the previous test. The destructor takes the hooks out again so that later tests do not
// allocate through them.
struct CountingHooks : ::testing::Test {
    CountingHooks()
    {
        live_blocks = 0;
        fail_after = -1;
        json_hooks_t hooks{counting_malloc, counting_free};
        json_init_hooks(&hooks);
    }
    ~CountingHooks() override { json_init_hooks(nullptr); }
};

// Joins the keys in sibling order, with a dash for a member that has none. With one-letter keys
// the result shows both which members exist and their order.
std::string json_keys_of(const json_item_t* object)
{
    std::string keys;
    for (const json_item_t* member = object->child; member != nullptr; member = member->next)
        keys += member->key != nullptr ? member->key : "-";
    return keys;
}

} // namespace

TEST(JsonTree, AddMembersOfEveryKind)
{
    JsonTree object(json_create_object());
    EXPECT_TRUE(json_is_number(json_add_number_to_object(object.get(), "n", 1.5)));
    json_item_t* big = json_add_int64_to_object(object.get(), "t", 1734270000123);
    EXPECT_EQ(big->number_kind, JSON_NUMBER_INT64);
    EXPECT_EQ(big->value_int64, 1734270000123);
    EXPECT_EQ(big->int_value, 0);
    // Any non-zero value counts as true: the 7 prints as true below.
    EXPECT_TRUE(json_is_bool(json_add_bool_to_object(object.get(), "b", 7)));
    EXPECT_TRUE(json_is_false(json_add_false_to_object(object.get(), "f")));
    EXPECT_TRUE(json_is_true(json_add_true_to_object(object.get(), "T")));
    EXPECT_TRUE(json_is_null(json_add_null_to_object(object.get(), "z")));
    EXPECT_STREQ(json_get_string(json_add_string_to_object(object.get(), "s", "v")), "v");
    EXPECT_TRUE(json_is_raw(json_add_raw_to_object(object.get(), "r", "{}")));
    EXPECT_TRUE(json_is_object(json_add_object_to_object(object.get(), "o")));
    EXPECT_TRUE(json_is_array(json_add_array_to_object(object.get(), "a")));
    EXPECT_EQ(json_keys_of(object.get()), "ntbfTzsroa");
    EXPECT_EQ(json_text(object.get(), false),
              "{\"n\":1.5,\"t\":1734270000123,\"b\":true,\"f\":false,\"T\":true,\"z\":null,\"s\":\"v\",\"r\":{},"
              "\"o\":{},\"a\":[]}");
    // The first child's prev is the last child.
    EXPECT_EQ(object->child->prev, json_get_object_item(object.get(), "a"));
}

TEST(JsonTree, MissingArgumentsAddNothingAndNeverAbort)
{
    JsonTree object(json_create_object());
    EXPECT_EQ(json_add_string_to_object(object.get(), "s", nullptr), nullptr);
    EXPECT_EQ(json_add_string_to_object(object.get(), nullptr, "v"), nullptr);
    EXPECT_EQ(json_add_number_to_object(nullptr, "n", 1), nullptr);
    EXPECT_EQ(json_add_item_to_object(object.get(), "x", nullptr), 0);
    EXPECT_EQ(json_add_item_to_array(nullptr, nullptr), 0);
    // An item must not become its own child, since walking or deleting such a tree would never
    // end.
    EXPECT_EQ(json_add_item_to_array(object.get(), object.get()), 0);
    // Confirms that none of the refused additions above left a half-added member behind.
    EXPECT_EQ(json_get_array_size(object.get()), 0);
    EXPECT_EQ(json_get_array_size(nullptr), 0);
    EXPECT_EQ(json_get_array_item(object.get(), -1), nullptr);
    EXPECT_EQ(json_get_string(nullptr), nullptr);
    // The object is not a number, so its value is NaN; isnan is needed because NaN compares
    // unequal even to itself.
    EXPECT_TRUE(std::isnan(json_get_number(object.get())));
    for (auto is : {json_is_bool, json_is_number, json_is_string, json_is_array, json_is_object, json_is_null})
        EXPECT_EQ(is(nullptr), 0);
    json_delete(nullptr);
    EXPECT_EQ(json_create_int_array(nullptr, 2), nullptr);
    EXPECT_EQ(json_create_string_array(nullptr, 1), nullptr);
}

TEST(JsonTree, DetachInsertReplaceKeepTheSiblingLinks)
{
    JsonTree array(json_create_array());
    for (const char* text : {"a", "b", "c"})
        json_add_item_to_array(array.get(), json_create_string(text));
    // Reads every element by index and also checks that the first child's prev is the last
    // element, so each call below tests the text and the link together. The array must not be
    // empty, since child is followed unconditionally.
    auto texts = [&] {
        std::string all;
        for (int i = 0; i < json_get_array_size(array.get()); ++i)
            all += json_get_string(json_get_array_item(array.get(), i));
        EXPECT_EQ(array->child->prev, json_get_array_item(array.get(), json_get_array_size(array.get()) - 1));
        return all;
    };
    // Detaching hands the item to the caller, who has to delete it. Taking the last element also
    // means the first child's prev must move back to b, which the next append relies on being
    // checked first.
    json_delete(json_detach_item_from_array(array.get(), 2));
    EXPECT_EQ(texts(), "ab");
    json_add_item_to_array(array.get(), json_create_string("d"));
    EXPECT_EQ(texts(), "abd");
    // Each insertion works on the result of the one before: abd becomes 0abd, then 0a1bd, and
    // index 9, beyond the end, appends to give 0a1bde.
    json_insert_item_in_array(array.get(), 0, json_create_string("0"));
    json_insert_item_in_array(array.get(), 2, json_create_string("1"));
    json_insert_item_in_array(array.get(), 9, json_create_string("e"));
    EXPECT_EQ(texts(), "0a1bde");
    // The two ends are the cases where replacing has to repair more than its neighbours: a new
    // first element becomes the array's child, and a new last one becomes the first child's prev.
    json_replace_item_in_array(array.get(), 0, json_create_string("F"));
    json_replace_item_in_array(array.get(), 5, json_create_string("L"));
    EXPECT_EQ(texts(), "Fa1bdL");
    json_delete_item_from_array(array.get(), 0);
    EXPECT_EQ(texts(), "a1bdL");

    JsonTree object = json_tree("{\"x\":1,\"Y\":2,\"z\":3}");
    // The plain functions ignore case, so y removes Y, while the case-sensitive detach below does
    // not find x under X.
    json_delete_item_from_object(object.get(), "y");
    EXPECT_EQ(json_keys_of(object.get()), "xz");
    EXPECT_EQ(json_detach_item_from_object_case_sensitive(object.get(), "X"), nullptr);
    // The member x is found without regard to case and takes the spelling given here, as the
    // printed key X shows.
    EXPECT_EQ(json_replace_item_in_object(object.get(), "X", json_create_true()), 1);
    EXPECT_EQ(json_text(object.get(), false), "{\"X\":true,\"z\":3}");
    json_item_t* orphan = json_create_false();
    // A failed replacement does not take over the new item, so the caller still owns it and
    // deletes it.
    EXPECT_EQ(json_replace_item_in_object_case_sensitive(object.get(), "Z", orphan), 0);
    json_delete(orphan);
    JsonTree single = json_tree("[1]");
    json_replace_item_in_array(single.get(), 0, json_create_number(2));
    // A lone element is first and last at once, so its prev has to be the new item itself and not
    // the replaced one.
    EXPECT_EQ(single->child->prev, single->child);
    EXPECT_EQ(json_text(single.get()), "[2]");
}

TEST(JsonTree, ReferencesAndConstantKeysAreNotFreedByTheTree)
{
    static const char text[] = "kept";
    JsonTree target = json_tree("{\"inner\":[1,2]}");
    {
        // The holder lives in an inner scope so that it is destroyed first; target is printed
        // afterwards to show that its items survived. Target has to outlive the holder, which only
        // points into it.
        JsonTree holder(json_create_object());
        json_add_item_to_object_cs(holder.get(), "const", json_create_string_reference(text));
        json_add_item_reference_to_object(holder.get(), "ref", json_get_object_item(target.get(), "inner"));
        json_add_item_reference_to_array(json_add_array_to_object(holder.get(), "arr"), target.get());
        // This takes the first member of a child list, not the object that owns it, and wraps that
        // list in a new object.
        json_add_item_to_object(holder.get(), "objref", json_create_object_reference(target->child));
        EXPECT_EQ(json_text(holder.get(), false),
                  "{\"const\":\"kept\",\"ref\":[1,2],\"arr\":[{\"inner\":[1,2]}],\"objref\":{\"inner\":[1,2]}}");
    }
    EXPECT_EQ(json_text(target.get(), false), "{\"inner\":[1,2]}");
}

TEST(JsonTree, DuplicateAndCompare)
{
    JsonTree tree = json_tree("{\"a\":[1,2.5,{\"b\":\"c\"}],\"Key\":null,\"t\":1734270000123}");
    JsonTree copy(json_duplicate(tree.get(), 1));
    EXPECT_EQ(json_compare(tree.get(), copy.get(), 1), 1);
    EXPECT_EQ(json_text(copy.get()), json_text(tree.get()));
    // A duplicate without recursion has the type of the original but no children, so it compares
    // as different.
    JsonTree shallow(json_duplicate(tree.get(), 0));
    EXPECT_EQ(json_get_array_size(shallow.get()), 0);
    EXPECT_EQ(json_compare(tree.get(), shallow.get(), 1), 0);

    // Member order does not count. The key spelled in lower case matches Key only when the last
    // argument is 0.
    JsonTree reordered = json_tree("{\"t\":1734270000123,\"key\":null,\"a\":[1,2.5,{\"b\":\"c\"}]}");
    EXPECT_EQ(json_compare(tree.get(), reordered.get(), 0), 1);
    EXPECT_EQ(json_compare(tree.get(), reordered.get(), 1), 0);
    // Each text differs from the tree in one place: a nested string, a missing element, a type, an
    // added member, a number. The added member matters because looking up only the tree's own
    // members in the other object would find them all equal.
    const char* different[] = {
        "{\"a\":[1,2.5,{\"b\":\"d\"}],\"Key\":null,\"t\":1734270000123}",
        "{\"a\":[1,2.5],\"Key\":null,\"t\":1734270000123}",
        "{\"a\":[1,2.5,{\"b\":\"c\"}],\"Key\":false,\"t\":1734270000123}",
        "{\"a\":[1,2.5,{\"b\":\"c\"}],\"Key\":null,\"t\":1734270000123,\"u\":1}",
        "{\"a\":[1,2.6,{\"b\":\"c\"}],\"Key\":null,\"t\":1734270000123}",
    };
    for (const char* text : different)
        EXPECT_EQ(json_compare(tree.get(), json_tree(text).get(), 0), 0) << text;
    EXPECT_EQ(json_compare(nullptr, tree.get(), 0), 0);
}

TEST(JsonTree, SetNumberStringAndArraysFromC)
{
    JsonTree number(json_create_number(1));
    // The integer copy is limited to the int range, so 3e10 gives 2147483647; within the range it
    // is cut toward zero, so -2.9 gives -2.
    json_set_number(number.get(), 3e10);
    EXPECT_EQ(number->int_value, 2147483647);
    json_set_number(number.get(), -2.9);
    EXPECT_EQ(number->int_value, -2);
    JsonTree text(json_create_string("old"));
    EXPECT_STREQ(json_set_string(text.get(), "new"), "new");
    JsonTree reference(json_create_string_reference("fixed"));
    // A reference does not own its text, so it cannot be replaced through the item; a number item
    // has no text to replace.
    EXPECT_EQ(json_set_string(reference.get(), "new"), nullptr);
    EXPECT_EQ(json_set_string(number.get(), "new"), nullptr);

    const int ints[] = {1, -2};
    const float floats[] = {0.5f};
    const double doubles[] = {0.25, 3};
    const char* const texts[] = {"a", "b"};
    // The temporary JsonTree lives until the end of the whole statement, so the raw pointer is
    // valid while it prints and the array is freed afterwards.
    EXPECT_EQ(json_text(JsonTree(json_create_int_array(ints, 2)).get()), "[1, -2]");
    EXPECT_EQ(json_text(JsonTree(json_create_float_array(floats, 1)).get()), "[0.5]");
    EXPECT_EQ(json_text(JsonTree(json_create_double_array(doubles, 2)).get()), "[0.25, 3]");
    EXPECT_EQ(json_text(JsonTree(json_create_string_array(texts, 2)).get()), "[\"a\", \"b\"]");
    EXPECT_EQ(json_text(JsonTree(json_create_int_array(ints, 0)).get()), "[]");
}

TEST_F(CountingHooks, EveryBlockGoesBackThroughTheHooks)
{
    json_item_t* tree = json_parse("{\"a\":[1,\"x\",{\"b\":null}],\"c\":\"d\"}");
    ASSERT_NE(tree, nullptr);
    char* text = json_print(tree);
    ASSERT_NE(text, nullptr);
    // Without this check the later zero would also pass if the library had ignored the hooks.
    EXPECT_GT(live_blocks, 0);
    json_free(text);
    json_delete(tree);
    EXPECT_EQ(live_blocks, 0);
    void* block = json_malloc(8);
    EXPECT_EQ(live_blocks, 1);
    json_free(block);
}

TEST_F(CountingHooks, ShortMemoryFailsWithoutLeaks)
{
    const char* text = "{\"a\":[1,\"x\",{\"b\":null}],\"c\":\"d\"}";
    // Each round lets the parser make budget allocations and fails the next, so it stops at a
    // different point each time. Whatever was built up to there must be released, whether the
    // parse fails or succeeds.
    for (int budget = 0; budget < 12; ++budget) {
        fail_after = budget;
        json_item_t* tree = json_parse(text);
        fail_after = -1;
        if (tree != nullptr)
            json_delete(tree);
        EXPECT_EQ(live_blocks, 0) << budget;
    }
    JsonTree tree(json_parse(text));
    for (int budget = 0; budget < 3; ++budget) {
        fail_after = budget;
        char* printed = json_print(tree.get());
        fail_after = -1;
        // Printed may be null here. The zero count at the end requires that json_free does not
        // pass that null on to the counting hook.
        json_free(printed);
    }
    fail_after = 0;
    EXPECT_EQ(json_add_string_to_object(tree.get(), "new", "v"), nullptr);
    EXPECT_EQ(json_duplicate(tree.get(), 1), nullptr);
    fail_after = -1;
    // The failed addition must leave the object with its two original members.
    EXPECT_EQ(json_get_array_size(tree.get()), 2);
    // The tree is released by hand because the count is checked before the variable goes out of
    // scope.
    tree.reset();
    EXPECT_EQ(live_blocks, 0);
}
