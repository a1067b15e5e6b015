#pragma once

#include "pgserver.h"

#include <gtest/gtest.h>

// A test on the test program's shared PostgreSQL server: skipped where none can be started here, otherwise run
// against a running server with the tests' own password in force.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = PgServer::shared();
        if (!server)
            GTEST_SKIP() << PgServer::whyNot().toStdString();
        server->useRightPassword();
        if (!server->running()) {
            ASSERT_TRUE(server->start());
        }
    }

    PgServer* server = nullptr;
};
