// The event handle behind a SyncEvent on Windows, for waits on it beside a device.
#pragma once

#include <cstdint>

class SyncEvent;

intptr_t SyncEventHandle(const SyncEvent& event);
