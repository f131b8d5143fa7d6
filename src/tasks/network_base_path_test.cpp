/*
 * Checks that nested scopes restore the folder in reverse order, down to the value the process
 * started with.
 */
#include "tasks/network_base_path.h"

#include <gtest/gtest.h>

#include <string>

namespace orb {
namespace network_base_path_test {

TEST(ScopedNetworkBasePath, NestedRootsPutBackTheOneBeforeEach) {
    const std::string outer = networkBasePath();
    {
        const ScopedNetworkBasePath first("/nodes/root");
        EXPECT_EQ(networkBasePath(), "/nodes/root");
        {
            // An empty folder replaces the outer one like any other value.
            const ScopedNetworkBasePath second("");
            EXPECT_EQ(networkBasePath(), "");
        }
        EXPECT_EQ(networkBasePath(), "/nodes/root");
    }
    EXPECT_EQ(networkBasePath(), outer);
}

}  // namespace network_base_path_test
}  // namespace orb
