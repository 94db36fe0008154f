/*
 * Checks that narrowing a long double keeps values up to DBL_MAX, throws EOverflow with a fixed
 * Japanese message for larger magnitudes of either sign, and turns values too small into 0.0.
 */
#include "measurement/Extended.h"
#include "platform/Exceptions.h"

#include <cfloat>
#include <gtest/gtest.h>

TEST(StoreDouble, RaisesOverflowForAFiniteExtendedValueBeyondDouble) {
    EXPECT_EQ(StoreDouble(1.5L), 1.5);
    EXPECT_EQ(StoreDouble(static_cast<long double>(DBL_MAX)), DBL_MAX);
    EXPECT_THROW(StoreDouble(static_cast<long double>(DBL_MAX) * 2.0L), EOverflow);
    EXPECT_THROW(StoreDouble(-1e400L), EOverflow);
    EXPECT_EQ(StoreDouble(1e-400L), 0.0); // underflow is not an error
    try {
        StoreDouble(1e4000L);
        FAIL();
    } catch (const EOverflow& e) {
        EXPECT_EQ(e.Message(), "浮動小数点数のオーバーフロー");
    }
}
