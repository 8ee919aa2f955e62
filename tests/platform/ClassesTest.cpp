// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "zorvel/platform/Classes.h"

using namespace zorvel;

// Looks up, reads and removes "name=value" lines in a string list, then checks that a copy
// outlives clearing its source.
TEST(TStrings, NameValueLines) {
    TStringList l;
    l.Add("100=Alice");
    l.Add("plain");
    l.Add("1000=Bob");
    EXPECT_EQ(l.IndexOfName("100"), 0);
    EXPECT_EQ(l.IndexOfName("1000"), 2);
    // Names match whole: a prefix match would return 0 here.
    EXPECT_EQ(l.IndexOfName("10"), -1);
    EXPECT_EQ(l.Values("1000"), "Bob");
    EXPECT_EQ(l.Names(1), "");
    // An empty value deletes the line, so "plain" moves from 1 to 0.
    l.SetValue("100", "");
    EXPECT_EQ(l.Count(), 2);
    EXPECT_EQ(l.IndexOf("plain"), 0);
    TStringList copy;
    copy.Assign(l);
    l.Clear();
    EXPECT_EQ(copy.Count(), 2);
}
