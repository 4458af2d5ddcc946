#pragma once
// Tests that write the user's configuration and data folders get private ones.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "txd_test_support.h"

namespace txdv::editor::testing {

// XDG_CONFIG_HOME and XDG_DATA_HOME point into a fresh test folder for each test.
class PrivateXdgHomes : public ::testing::Test {
protected:
    explicit PrivateXdgHomes(const std::string& name) : name_(name) {}
    void SetUp() override {
        folder_ = TestFolder(name_);
        setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_DATA_HOME");
    }
    std::string name_;
    std::filesystem::path folder_;
};

} // namespace txdv::editor::testing
