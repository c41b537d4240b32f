// The login throttle's bookkeeping on a clock of the test's own: refusals that grow, a login
// that passes ends them, an IPv6 host counted by its /64 network, and a table of fixed size in
// which the client whose last failure is oldest is forgotten first.
#include "webframework/AddressGroup.h"
#include "webframework/LoginThrottle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace std::chrono_literals;
using webframework::LoginThrottle;

namespace {

struct TestClock {
    LoginThrottle::Clock::time_point now { std::chrono::hours(1000) };
};

} // namespace

TEST(AddressGroup, IPv6ByItsNetworkIPv4AsItIs)
{
    EXPECT_EQ(webframework::addressGroup("192.0.2.7"), "192.0.2.7");
    EXPECT_EQ(webframework::addressGroup("2001:db8:1:2:aa::5"), "2001:db8:1:2::/64");
    EXPECT_EQ(webframework::addressGroup("2001:db8:1:2:ffff:ffff:ffff:ffff"), "2001:db8:1:2::/64");
    EXPECT_EQ(webframework::addressGroup("::1"), "::/64");
    EXPECT_EQ(webframework::addressGroup(""), "");
}

TEST(LoginThrottle, RefusalsGrowAndAPassingLoginEndsThem)
{
    TestClock clock;
    LoginThrottle throttle([&clock] { return clock.now; });
    for (int i = 0; i < LoginThrottle::kFreeFailures - 1; ++i)
        throttle.failed("2001:db8::1");
    EXPECT_FALSE(throttle.refusal("2001:db8::1"));
    throttle.failed("2001:db8::ffff"); // the same /64: the fifth failure in a row
    EXPECT_EQ(throttle.refusal("2001:db8::2"), 1s);
    EXPECT_FALSE(throttle.refusal("2001:db9::1"));
    clock.now += 1s;
    throttle.failed("2001:db8::1");
    EXPECT_EQ(throttle.refusal("2001:db8::1"), 2s);
    throttle.passed("2001:db8::3");
    EXPECT_FALSE(throttle.refusal("2001:db8::1"));
    EXPECT_EQ(throttle.size(), 0u);
}

TEST(LoginThrottle, AFullTableForgetsTheOldestFailureFirst)
{
    TestClock clock;
    LoginThrottle throttle([&clock] { return clock.now; }, 1000);
    for (int i = 0; i < LoginThrottle::kFreeFailures; ++i)
        throttle.failed("192.0.2.1"); // refused
    for (int i = 0; i < 999; ++i) {
        clock.now += 1ms;
        throttle.failed("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
    }
    EXPECT_TRUE(throttle.refusal("192.0.2.1"));
    throttle.failed("198.51.100.1"); // one more client: the oldest goes
    EXPECT_EQ(throttle.size(), 1000u);
    EXPECT_FALSE(throttle.refusal("192.0.2.1"));
    // A client that fails again is the newest, and stays.
    throttle.failed("10.0.0.1");
    throttle.failed("198.51.100.2");
    EXPECT_EQ(throttle.size(), 1000u);
    for (int i = 0; i < LoginThrottle::kFreeFailures - 1; ++i)
        throttle.failed("10.0.0.1");
    EXPECT_TRUE(throttle.refusal("10.0.0.1"));
}
