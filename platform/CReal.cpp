// glibc: strtold_l with a "C" locale object, so that setlocale elsewhere changes nothing.
#include "platform/CReal.h"

#include <cstdlib>
#include <locale.h>

namespace {

locale_t CLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

} // namespace

long double ReadCReal(const char* text, char** end) {
    return strtold_l(text, end, CLocale());
}
