#include "platform/widgets/FontConfigLoad.h"

#include <clocale>
#include <fontconfig/fontconfig.h>

// Qt's font database asks fontconfig for its configuration with the same call: once it is
// loaded, that call returns it as it is.
FontConfigLoad::FontConfigLoad() {
    std::setlocale(LC_ALL, "");
    reader_ = std::thread([] { FcInit(); });
}

void FontConfigLoad::Wait() {
    if (reader_.joinable())
        reader_.join();
}

FontConfigLoad::~FontConfigLoad() {
    Wait();
}
