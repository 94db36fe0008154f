// A test program's application object that lives from before the first test to after the
// last, and is gone before static destruction, where Qt's own globals no longer exist.
#pragma once

#include <QApplication>
#include <gtest/gtest.h>
#include <memory>
#include <string>

class QtEnvironment : public ::testing::Environment {
public:
    explicit QtEnvironment(std::string programName) : name_(std::move(programName)) {}
    void SetUp() override { app_ = std::make_unique<QApplication>(argc_, argv_); }
    void TearDown() override { app_.reset(); }

private:
    std::string name_;
    int argc_ = 1;
    char* argv_[2] = {name_.data(), nullptr};
    std::unique_ptr<QApplication> app_;
};
