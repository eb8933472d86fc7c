// The test programs' throwaway server, started before the first test and
// stopped after the last.
#pragma once

#include <gtest/gtest.h>

#include "pg_server.hpp"

namespace tavrel::farm::testing {

// Starts the server before the first test and stops it after the last.
class PgEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { PgServer::get().start(); }
    void TearDown() override { PgServer::get().stop(); }
};

// A test program's main: its tests with the server around them.
inline int run_tests_with_server(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new PgEnvironment);
    return RUN_ALL_TESTS();
}

}  // namespace tavrel::farm::testing
