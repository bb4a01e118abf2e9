/*
 * Checks the two ways of ending a path in a backslash. They agree on non-empty text and differ on
 * empty text, which ForceBackslash turns into a lone backslash and AddBackslash leaves empty. Both
 * edit their ShortString in place, so each case hands them separate copies.
 */
#include "common/paths.h"

#include <gtest/gtest.h>

#include <string>

namespace common {
namespace {

TEST(BackslashTest, Table) {
    struct Case {
        const char* text;
        const char* forced;  // ForceBackslash
        const char* added;   // AddBackslash
    } cases[] = {
        {"C:\\RA", "C:\\RA\\", "C:\\RA\\"},
        {"C:\\RA\\", "C:\\RA\\", "C:\\RA\\"},
        {"\\", "\\", "\\"},
        {"", "\\", ""},
        {"C:", "C:\\", "C:\\"},
        {"/srv/bbs", "/srv/bbs\\", "/srv/bbs\\"},  // only a backslash counts as the end mark
    };
    for (const Case& c : cases) {
        ShortString f = c.text, a = c.text;
        ForceBackslash(f);
        AddBackslash(a);
        EXPECT_EQ(f.str(), c.forced) << "'" << c.text << "'";
        EXPECT_EQ(a.str(), c.added) << "'" << c.text << "'";
    }
}

TEST(BackslashTest, FullTextIsLeftUnchanged) {
    for (char last : {'X', '\\'}) {
        // 254 characters plus the last one make 255, the most a ShortString holds. A missing
        // backslash then has no room, and the text must keep its X.
        std::string text(254, 'D');
        text += last;
        ShortString f(text), a(text);
        ForceBackslash(f);
        AddBackslash(a);
        EXPECT_EQ(f.str(), text);
        EXPECT_EQ(a.str(), text);
    }
    // One short of full: there is room for the backslash.
    ShortString t(std::string(254, 'D'));
    ForceBackslash(t);
    EXPECT_EQ(t.size(), 255u);
    EXPECT_EQ(t[254], '\\');
}

}  // namespace
}  // namespace common
