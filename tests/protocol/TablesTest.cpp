// SPDX-License-Identifier: MIT
#include "zorvel/protocol/Tables.h"

#include <gtest/gtest.h>

namespace zorvel {
namespace {

// The strict comparison of neighbours catches a wrong order and a duplicate code in one pass. A
// table with fewer than two entries passes the order check.
template <typename T> void ExpectAscendingUnique(std::span<const TCodeName<T>> Table) {
    for (size_t i = 1; i < Table.size(); ++i)
        EXPECT_LT(Table[i - 1].Code, Table[i].Code) << "entry " << i;
    for (const auto& e : Table) EXPECT_NE(e.Name, nullptr);
}

TEST(Tables, SizesAndOrder) {
    // Fixed sizes catch an entry lost or added by mistake, which the order check alone would let
    // through. A deliberate change to a table must update its count here.
    EXPECT_EQ(CountryTable.size(), 243u);
    EXPECT_EQ(LanguageTable.size(), 73u);
    EXPECT_EQ(OccupationTable.size(), 17u);
    EXPECT_EQ(InterestTable.size(), 51u);
    EXPECT_EQ(PastTable.size(), 8u);
    EXPECT_EQ(AffiliationTable.size(), 20u);
    ExpectAscendingUnique(CountryTable);
    ExpectAscendingUnique(LanguageTable);
    ExpectAscendingUnique(OccupationTable);
    ExpectAscendingUnique(InterestTable);
    ExpectAscendingUnique(PastTable);
    ExpectAscendingUnique(AffiliationTable);
    // The positional tables are looked up by index, so their codes must not skip.
    for (size_t i = 0; i < OccupationTable.size(); ++i) EXPECT_EQ(OccupationTable[i].Code, i + 1);
    // Interest codes begin at 100, so code 134 has to be entry 34 and the last of the 51 entries
    // is 150.
    for (size_t i = 0; i < InterestTable.size(); ++i) EXPECT_EQ(InterestTable[i].Code, i + 100);
}

TEST(Tables, Lookups) {
    // These lookups share one signature, so a function pointer lets a single loop cover them. The
    // codes sit at the ends of each range and in its gaps: 306 has a name, 307 and 398 give an
    // empty string, 399 is "Other". Code 9999 gives "Unknown", which is not the same as the empty
    // result for 10000.
    struct {
        std::string (*Lookup)(uint16_t);
        uint16_t Code;
        const char* Want;
    } cases[] = {
        {CountryName, 1, "USA"},
        {CountryName, 7, "Russia"},
        {CountryName, 248, "Seychelle Islands"},
        {CountryName, 221, "Senegal Republic"},
        {CountryName, 389, "F.Y.R.O.M. (Former Yugoslav Republic of Macedonia)"},
        {CountryName, 6722, "Norfolk Island"},
        {CountryName, 9999, "Unknown"},
        {CountryName, 0, ""},
        {CountryName, 2, ""},
        {CountryName, 10000, ""},
        {CountryName, 65535, ""},
        {OccupationName, 0, ""},
        {OccupationName, 1, "Academic"},
        {OccupationName, 13, "ICQ - Providing Help"},
        {OccupationName, 17, "Medical/Health"},
        {OccupationName, 18, ""},
        {OccupationName, 65535, ""},
        {InterestName, 99, ""},
        {InterestName, 100, "Art"},
        {InterestName, 134, "60's"},
        {InterestName, 136, "80's"},
        {InterestName, 150, "Home automation"},
        {InterestName, 151, ""},
        {InterestName, 0, ""},
        {PastName, 300, "Elementary School"},
        {PastName, 306, "Past Organization"},
        {PastName, 307, ""},
        {PastName, 398, ""},
        {PastName, 399, "Other"},
        {AffiliationName, 200, "Alumni Org."},
        {AffiliationName, 218, "Volunteer Org."},
        {AffiliationName, 219, ""},
        {AffiliationName, 299, "Other"},
        {AffiliationName, 199, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.Lookup(c.Code), c.Want) << "code " << c.Code;
}

TEST(Tables, Languages) {
    // Language codes are one byte, so they need their own table of cases. 73 and 254 are the edges
    // of the gap between 72 and 255.
    struct {
        uint8_t Code;
        const char* Want;
    } cases[] = {{0, ""},  {1, "Arabic"}, {15, "Farci"},   {38, "Russian"}, {72, "Belorussian"},
                 {73, ""}, {254, ""},     {255, "Unknown"}};
    // The code is converted to int because a uint8_t would be printed as a character.
    for (const auto& c : cases) EXPECT_EQ(LanguageName(c.Code), c.Want) << int{c.Code};
}

} // namespace
} // namespace zorvel
