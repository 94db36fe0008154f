/*
 * Guards extended and integer arithmetic with exceptions: Divide tests its divisor and passes the
 * quotient through Checked, while StoreDouble watches the narrowing to double.
 */
#include "measurement/Extended.h"

#include "platform/Exceptions.h"

#include <cmath>

double StoreDouble(long double value) {
    const double stored = static_cast<double>(value);
    // An infinity that was already there passes through; only a finite value that becomes infinite
    // raises.
    if (std::isinf(stored) && std::isfinite(value))
        throw EOverflow();
    return stored;
}

// Extended arithmetic raises where the processor's would, since C++ silently gives inf or NaN.
long double Checked(long double value) {
    if (std::isnan(value))
        throw EInvalidOp();
    if (std::isinf(value))
        throw EOverflow();
    return value;
}

long double Divide(long double dividend, long double divisor) {
    // Tested first, since 0/0 would otherwise reach Checked as a NaN and raise EInvalidOp.
    if (divisor == 0)
        throw EZeroDivide();
    return Checked(dividend / divisor);
}

int32_t IntDiv(int32_t dividend, int32_t divisor) {
    if (divisor == 0)
        throw EDivByZero();
    return dividend / divisor;
}
