/*
 * Makes the termios layer the one that SystemSerialLayer hands out.
 */
#include "platform/Serial.h"

std::shared_ptr<SerialLayer> SystemSerialLayer() {
    return TermiosSerialLayer();
}
