/*
 * Checks the lookup of names by code against the Nations table, then over codes 1 to NationCount
 * for form and code page round trip, and last with codes that must give no name.
 */
#include <gtest/gtest.h>

#include <set>

#include "DemoCodePageUnit.h"
#include "NationNamesUnit.h"
#include "NationTable.h"

TEST(NationNames, FollowTheStandardsNumbering) {
    for (const TNation& nation : Nations) {
        ASSERT_TRUE(NationName(nation.Code).has_value()) << nation.Code;
        EXPECT_EQ(*NationName(nation.Code),
                  QString::fromUtf8(nation.Name.data(), qsizetype(nation.Name.size())))
            << nation.Code;
    }
}

TEST(NationNames, EveryNameIsDistinctEndsInZuAndFitsTheCodePage) {
    std::set<QString> seen;
    for (int code = 1; code <= NationCount; ++code) {
        const QString name = NationName(code).value();
        EXPECT_TRUE(name.endsWith(QStringLiteral("族"))) << code;
        EXPECT_EQ(DecodeCodePage(EncodeCodePage(name)), name) << code;
        // insert() gives false in second when the name was already there, so two codes sharing one
        // name fail.
        EXPECT_TRUE(seen.insert(name).second) << code;
    }
}

TEST(NationNames, NoNameOutsideOneToFiftySix) {
    for (int code : {0, -1, 57, 99, INT32_MIN, INT32_MAX}) EXPECT_FALSE(NationName(code)) << code;
}
