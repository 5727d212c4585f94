/*
 * Tests OVVariant's conversions, comparisons and object holding, and OVDictionary's
 * case-insensitive, order-keeping keys.
 */
#include "core/dictionary.h"
#include "core/variant.h"

#include <gtest/gtest.h>

namespace {

TEST(OVVariant, ConvertsTheWayStoredSettingsAreReadBack) {
    struct Case {
        OVVariant value;
        bool asBool;
        std::int64_t asInt;
        std::string asString;
    };
    // Strings convert by their leading number. " 17 apples" gives 17 and "2.9" truncates to 2,
    // while "true" gives 0 yet still reads as true.
    const Case cases[] = {
        {OVVariant(), false, 0, ""},
        {OVVariant(true), true, 1, "True"},
        {OVVariant(0), false, 0, "0"},
        {OVVariant(42), true, 42, "42"},
        {OVVariant(2.5), true, 2, "2.5"},
        {OVVariant("1"), true, 1, "1"},
        {OVVariant("true"), true, 0, "true"},
        {OVVariant(" 17 apples"), true, 17, " 17 apples"},
        {OVVariant("2.9"), true, 2, "2.9"},
        {OVVariant("nope"), false, 0, "nope"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asString);
        EXPECT_EQ(c.value.toBool(), c.asBool);
        EXPECT_EQ(c.value.toInt64(), c.asInt);
        EXPECT_EQ(c.value.toString(), c.asString);
    }
}

TEST(OVVariant, ComparesNumbersByValueAndKeepsObjects) {
    // Numbers compare by value across int and double, but 2 does not equal "2".
    EXPECT_EQ(OVVariant(2), OVVariant(2.0));
    EXPECT_FALSE(OVVariant(2) == OVVariant("2"));
    auto object = std::make_shared<OVObject>();
    const OVVariant holder(object);
    EXPECT_EQ(holder.toObject(), object);
    EXPECT_EQ(OVVariant(1).toObject(), nullptr);
    EXPECT_EQ(OVVariant(OVDate::fromSql("2024-02-29 13:05:09")).toString(), "2024-02-29 13:05:09");
}

TEST(OVDictionary, KeysIgnoreCaseKeepOrderAndFirstSpelling) {
    OVDictionary d;
    d.setValue("Zeta", 1);
    d.setValue("alpha", 2);
    // Setting "ZETA" replaces the value of "Zeta" in place. The count stays 2, and the first
    // spelling and its position remain.
    d.setValue("ZETA", 3);
    ASSERT_EQ(d.count(), 2u);
    EXPECT_EQ(d.keyAt(0), "Zeta");
    EXPECT_EQ(d.value("zeta").toInt(), 3);
    EXPECT_TRUE(d.value("missing").isNull());
    EXPECT_EQ(d.value("missing", 9).toInt(), 9);

    // A key set to a null value still exists.
    d.setValue("beta", OVVariant());
    EXPECT_TRUE(d.hasKey("BETA"));
    d.remove("zEtA");
    // Removal ignores case, and the remaining keys keep their insertion order.
    EXPECT_EQ(d.keys(), (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_EQ(d.value("Beta").isNull(), true);
    EXPECT_EQ(d.value("ALPHA").toInt(), 2);
}

} // namespace
