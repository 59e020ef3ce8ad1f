/*
 * Prints a failed check with its path cut to the file name, then flushes because abort need not.
 */
#include "platform/qm_assert.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

void qm_assert_fail(const char* file, int line, const char* condition)
{
    const char* slash = std::strrchr(file, '/');
    std::fprintf(stderr, "%s:%d: %s\n", slash != nullptr ? slash + 1 : file, line, condition);
    std::fflush(stderr);
    std::abort();
}
