// The keyring test program doubles as the helper executable: started in
// helper mode it serves one request, as the real executable does.
#include <gtest/gtest.h>

#include "adapters/keyring/keyring.h"
#include "adapters/keyring/test_support.h"

int main(int argc, char** argv) {
    if (auto status = vexamoor::keyring::MaybeRunHelper(
            argc, argv, [] { return std::make_unique<vexamoor::keyring::testing::FlockLocker>(); })) {
        return *status;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
