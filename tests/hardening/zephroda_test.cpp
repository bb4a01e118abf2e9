#include <gtest/gtest.h>
TEST(Placeholder, Zephroda) {}
