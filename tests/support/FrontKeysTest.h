// A test fixture that plays the front: the private halves of the project's keys, loaded once
// for the suite.
#ifndef QOMET_TESTS_SUPPORT_FRONTKEYSTEST_H
#define QOMET_TESTS_SUPPORT_FRONTKEYSTEST_H

#include <gtest/gtest.h>

#include <string>

#include "FrontCrypto.h"

class FrontKeysTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        front_ = new CFrontKeys;
        ASSERT_TRUE(front_->LoadDefault(&error)) << error;
    }
    static void TearDownTestSuite() {
        delete front_;
        front_ = nullptr;
    }
    static inline CFrontKeys* front_ = nullptr;
};

#endif
