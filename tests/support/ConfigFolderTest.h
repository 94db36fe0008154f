// A fixture whose settings file lives in a fresh folder of each test's own.
#pragma once

#include "tests/support/TempDirTest.h"

#include <cstdlib>

class ConfigFolderTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    }
};
