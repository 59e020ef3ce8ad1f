// A small intrusive doubly linked list for the link layer's records: a record
// holds a list_node and sits on at most one list at a time.
#pragma once

#include <cstddef>

struct list_node {
    list_node* next;
    list_node* prev;
};

struct list_head {
    list_node root;
};

inline void list_init(list_head* head)
{
    head->root.next = &head->root;
    head->root.prev = &head->root;
}

inline bool list_empty(const list_head* head)
{
    return head->root.next == &head->root;
}

inline void list_insert_before(list_node* node, list_node* position)
{
    node->prev = position->prev;
    node->next = position;
    position->prev->next = node;
    position->prev = node;
}

inline void list_add_tail(list_node* node, list_head* head)
{
    list_insert_before(node, &head->root);
}

inline void list_del(list_node* node)
{
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->next = node->prev = nullptr;
}

inline list_node* list_first(list_head* head)
{
    return head->root.next;
}

// Moves every node of `from` to the tail of `to`, in order; `from` ends empty.
inline void list_splice_tail(list_head* from, list_head* to)
{
    if (list_empty(from))
        return;
    list_node* first = from->root.next;
    list_node* last = from->root.prev;
    first->prev = to->root.prev;
    to->root.prev->next = first;
    last->next = &to->root;
    to->root.prev = last;
    list_init(from);
}

inline size_t list_count(const list_head* head)
{
    size_t count = 0;
    for (const list_node* node = head->root.next; node != &head->root; node = node->next)
        ++count;
    return count;
}

// The record (a standard-layout type) that holds `node` as its member `member`.
#define LIST_ENTRY(node, Record, member) \
    reinterpret_cast<Record*>(reinterpret_cast<char*>(node) - offsetof(Record, member))
