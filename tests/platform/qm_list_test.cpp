/*
 * Exercises a doubly linked list of fixed-size elements through its C interface, with int as the
 * element. The fixture gives each test a new list and destroys it afterwards unless the test has
 * done so itself, so nothing passes from test to test. Values go in by address and come back
 * either by popping into a buffer or by walking nodes from the first to the end marker. The death
 * tests check that null arguments end the process with the failed condition in the message.
 */
#include "platform/qm_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct ListTest : ::testing::Test {
    qm_list_t* list = nullptr;

    ListTest() { EXPECT_EQ(qm_list_create(&list, sizeof(int)), 0); }
    ~ListTest() override
    {
        // Destroying through a null handle aborts, so a test that has already destroyed its list,
        // which nulls the handle, must be passed over here.
        if (list != nullptr)
            qm_list_destroy(&list);
    }

    void push_back_all(std::initializer_list<int> values)
    {
        for (int value : values)
            ASSERT_EQ(qm_list_push_back(list, &value), 0);
    }

    std::vector<int> walk()
    {
        std::vector<int> seen;
        // The walk ends at the list's end marker. In an empty list the first node equals that
        // marker, so the body does not run.
        for (qm_list_node_t* node = qm_list_first(list); node != qm_list_end(list); node = qm_list_node_next(node))
            seen.push_back(*static_cast<int*>(qm_list_node_data(node)));
        return seen;
    }
};

int collect_until_three(size_t index, void* element, void* user)
{
    auto* seen = static_cast<std::vector<std::pair<size_t, int>>*>(user);
    seen->emplace_back(index, *static_cast<int*>(element));
    // Zero stops the walk, but only after the element was recorded, so 3 itself ends up in the
    // vector.
    return *static_cast<int*>(element) == 3 ? 0 : 1;
}

} // namespace

TEST_F(ListTest, OneElementIsNotEmptyUntilPopped)
{
    EXPECT_EQ(qm_list_is_empty(list), 1);
    EXPECT_EQ(qm_list_first(list), qm_list_end(list));
    push_back_all({7});
    EXPECT_EQ(qm_list_is_empty(list), 0);
    int out = 0;
    EXPECT_EQ(qm_list_pop_front(list, &out), 0);
    EXPECT_EQ(out, 7);
    EXPECT_EQ(qm_list_is_empty(list), 1);
}

TEST_F(ListTest, PopOrderFromEitherEnd)
{
    push_back_all({1, 2, 3});
    int front = 0, back = 0;
    qm_list_pop_front(list, &front);
    qm_list_pop_back(list, &back);
    EXPECT_EQ(front, 1);
    EXPECT_EQ(back, 3);
    int value = 0;
    // In C++ the assignment yields value itself, so its address can be taken. The 0 goes in before
    // the 2 that the pops left.
    qm_list_push_front(list, &(value = 0));
    EXPECT_EQ(walk(), (std::vector<int>{0, 2}));
}

TEST_F(ListTest, PopFromEmptyLeavesTheDestination)
{
    int out = 42;
    EXPECT_EQ(qm_list_pop_front(list, &out), -1);
    EXPECT_EQ(qm_list_pop_back(list, &out), -1);
    EXPECT_EQ(out, 42);
    EXPECT_EQ(qm_list_remove(list, qm_list_end(list)), -1);
}

TEST_F(ListTest, ElementIsCopiedAtInsertion)
{
    int value = 5;
    qm_list_push_back(list, &value);
    value = 6;
    EXPECT_EQ(walk(), (std::vector<int>{5}));
}

TEST_F(ListTest, InsertRemoveAndCount)
{
    push_back_all({1, 3});
    qm_list_node_t* first = qm_list_first(list);
    int two = 2, zero = 0;
    qm_list_insert_after(list, first, &two);
    qm_list_insert_before(list, first, &zero);
    EXPECT_EQ(walk(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(qm_list_count(list), 4u);
    EXPECT_EQ(*static_cast<int*>(qm_list_node_data(qm_list_last(list))), 3);
    // Stepping back from the first node also gives the end marker, so a backward walk can end on
    // the same test as a forward one.
    EXPECT_EQ(qm_list_node_prev(qm_list_first(list)), qm_list_end(list));
    // The pointer still names the node holding 1, although that node became the second when 0 was
    // inserted before it.
    EXPECT_EQ(qm_list_remove(list, first), 0);
    EXPECT_EQ(walk(), (std::vector<int>{0, 2, 3}));
}

TEST_F(ListTest, ForeachStopsAfterTheFirstZero)
{
    push_back_all({1, 2, 3, 4});
    std::vector<std::pair<size_t, int>> seen;
    qm_list_foreach(list, &seen, collect_until_three);
    EXPECT_EQ(seen, (std::vector<std::pair<size_t, int>>{{0, 1}, {1, 2}, {2, 3}}));
    seen.clear();
    // The reverse walk counts its index from the tail: 4 has index 0, not 3, and 3 has index 1.
    qm_list_foreach_reverse(list, &seen, collect_until_three);
    EXPECT_EQ(seen, (std::vector<std::pair<size_t, int>>{{0, 4}, {1, 3}}));
}

TEST_F(ListTest, DestroyFreesEveryNodeAndClearsTheHandle)
{
    push_back_all({1, 2, 3});
    qm_list_destroy(&list);
    EXPECT_EQ(list, nullptr);
}

TEST(ListDeathTest, NullArgumentsAbortWithTheCondition)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(qm_list_push_back(nullptr, nullptr), "qm_list.cpp:[0-9]+: list != NULL");
    qm_list_t* list = nullptr;
    qm_list_create(&list, sizeof(int));
    EXPECT_DEATH(qm_list_push_back(list, nullptr), "data != NULL");
    EXPECT_DEATH(qm_list_pop_front(list, nullptr), "buf != NULL");
    qm_list_destroy(&list);
    EXPECT_DEATH(qm_list_destroy(&list), "\\*list != NULL");
}
