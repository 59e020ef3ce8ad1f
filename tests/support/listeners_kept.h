// A process-wide listener table kept as a test found it: a copy is taken when
// the keeper is made and put back when it goes, so a test that clears the
// table or lets its host fill slots leaves the listeners other tests (and the
// screens registered once a process) rely on.
#pragma once

template <typename Table>
class ListenersKept {
public:
    explicit ListenersKept(Table& table) : table_(table), kept_(table) {}
    ~ListenersKept() { table_ = kept_; }
    ListenersKept(const ListenersKept&) = delete;
    ListenersKept& operator=(const ListenersKept&) = delete;

private:
    Table& table_;
    Table kept_;
};
