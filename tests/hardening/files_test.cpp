#include <gtest/gtest.h>
TEST(Placeholder, Files) {}
