// The dormant modules reach the loader only through the table the process
// entry adds on request: the default table never names them.
#include "app/module_table.h"
#include "dormant/modules.h"
#include "host/module_loader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

bool names(const ModuleLoader& loader, const std::string& word)
{
    for (const ModuleLoaderEntry& entry : loader.entries)
        if (word == entry.first_word)
            return true;
    return false;
}

TEST(DormantTable, OnlyTheExtendedLoaderBuildsTheDormantModules)
{
    ASSERT_FALSE(dormant_module_table().empty());
    for (const ModuleLoaderEntry& entry : dormant_module_table()) {
        EXPECT_FALSE(names(printer_module_loader(), entry.first_word)) << entry.first_word;
        EXPECT_TRUE(names(printer_module_loader_with_dormant(), entry.first_word)) << entry.first_word;
    }
    // The extended table keeps every row of the default one, in its order, first.
    const ModuleLoader& plain = printer_module_loader();
    const ModuleLoader& extended = printer_module_loader_with_dormant();
    ASSERT_EQ(extended.entries.size(), plain.entries.size() + dormant_module_table().size());
    for (size_t i = 0; i < plain.entries.size(); ++i)
        EXPECT_STREQ(extended.entries[i].first_word, plain.entries[i].first_word);
    EXPECT_EQ(extended.load_before_sections, plain.load_before_sections);
    EXPECT_EQ(extended.load_after_sections, plain.load_after_sections);
}

} // namespace
