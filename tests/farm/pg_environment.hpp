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

}  // namespace tavrel::farm::testing
