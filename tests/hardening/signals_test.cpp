#include <gtest/gtest.h>
TEST(Placeholder, Signals) {}
