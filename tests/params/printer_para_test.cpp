/*
 * Builds a Printer_para over a temporary device root and checks that the printer then holds both
 * configuration files, the missing one copied from the resources and the existing one left with
 * its own value, 70 and not 60.
 */
#include "params/printer_para.h"

#include "host/config_file.h"
#include "host/printer.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

TEST(PrinterPara, OpensBothFilesRestoringMissingOnes)
{
    TempDeviceRoot root;
    root.write_file("/app/resources/configs/printer_pelk.cfg", "[system]\nlanguage: 0\n");
    root.write_file("/app/resources/configs/unmodifiable_pelk.cfg", "[auto_leveling]\ntarget_spot_x: 60\n");
    root.write_file("/user/unmodifiable_pelk.cfg", "[auto_leveling]\ntarget_spot_x: 70\n");
    Printer printer;
    // Both sets of files must be in place before this line, as no other call opens or restores
    // them before the checks.
    Printer_para para(printer);
    ASSERT_NE(printer.configfile(), nullptr);
    ASSERT_NE(printer.unmodifiable(), nullptr);
    EXPECT_EQ(printer.configfile()->read_int("system", "language", 1), 0);
    EXPECT_EQ(printer.unmodifiable()->read_float("auto_leveling", "target_spot_x", 0), 70);
    EXPECT_TRUE(root.read_file("/user/printer_pelk.cfg") == "[system]\nlanguage: 0\n");
}
