#include "NationNamesUnit.h"

#include <gtest/gtest.h>

#include <set>

#include "DemoCodePageUnit.h"

TEST(NationNames, FollowTheStandardsNumbering) {
    const std::pair<int, const char*> cases[] = {
        {1, "汉族"}, {2, "蒙古族"}, {5, "维吾尔族"}, {22, "畲族"},
        {29, "柯尔克孜族"}, {43, "乌孜别克族"}, {55, "珞巴族"}, {56, "基诺族"}};
    for (const auto& [code, name] : cases) {
        ASSERT_TRUE(NationName(code).has_value()) << code;
        EXPECT_EQ(*NationName(code), QString::fromUtf8(name)) << code;
    }
}

TEST(NationNames, EveryNameIsDistinctEndsInZuAndFitsTheCodePage) {
    std::set<QString> seen;
    for (int code = 1; code <= NationCount; ++code) {
        const QString name = NationName(code).value();
        EXPECT_TRUE(name.endsWith(QStringLiteral("族"))) << code;
        EXPECT_EQ(DecodeCodePage(EncodeCodePage(name)), name) << code;
        EXPECT_TRUE(seen.insert(name).second) << code;
    }
}

TEST(NationNames, NoNameOutsideOneToFiftySix) {
    for (int code : {0, -1, 57, 99, INT32_MIN, INT32_MAX}) EXPECT_FALSE(NationName(code)) << code;
}
