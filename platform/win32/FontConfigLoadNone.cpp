// Windows has its fonts ready in the system: there is no configuration to read first.
#include "platform/widgets/FontConfigLoad.h"

FontConfigLoad::FontConfigLoad() = default;

void FontConfigLoad::Wait() {}

FontConfigLoad::~FontConfigLoad() = default;
