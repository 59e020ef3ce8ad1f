// Fatal argument checks of the platform layer: a failed check prints
// "file:line: condition" on standard error and aborts the process.
#pragma once

[[noreturn]] void qm_assert_fail(const char* file, int line, const char* condition);

#define QM_ASSERT(condition)                                       \
    do {                                                           \
        if (!(condition))                                          \
            qm_assert_fail(__FILE__, __LINE__, #condition);        \
    } while (0)
