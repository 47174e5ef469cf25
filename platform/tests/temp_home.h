/*
 * Test fixture that points three XDG variables into a temporary folder and restores them
 * afterwards. Derived fixtures that override SetUp or TearDown must call the versions here.
 */
#pragma once
// A temporary folder that stands in for the user's XDG folders during a test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/temp_dir.h"

class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
      const char* old = std::getenv(v);
      // Records whether the variable existed, since unset and empty must be restored differently.
      saved_.push_back({v, old != nullptr, old != nullptr ? old : ""});
    }
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
  }
  void TearDown() override {
    for (const Saved& s : saved_) {
      if (s.was_set) ::setenv(s.name, s.value.c_str(), 1);
      else ::unsetenv(s.name);
    }
  }
  struct Saved {
    const char* name;
    bool was_set;
    std::string value;
  };
  std::vector<Saved> saved_;
  plat::testing::TempDir home_{"flhome"};
  // Initialized from home_, which must stay declared above it.
  const std::filesystem::path root_ = home_.path();
};
