// SPDX-License-Identifier: MIT
/// @file
/// The network's reference tables: directory replies carry countries,
/// languages, occupations, interests and backgrounds as codes, and these
/// turn them into the English names that the directory events deliver.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "zorvel/platform/Export.h"

namespace zorvel {

/// One entry of a reference table.
template <typename T> struct TCodeName {
    T Code;           ///< the code as the directory sends it
    const char* Name; ///< its English name
};

/// The tables themselves, each with the codes it holds. Codes ascend and are
/// unique in every table.
extern ZORVEL_API const std::span<const TCodeName<uint16_t>> CountryTable;     ///< 1..9999, 9999 "Unknown"
extern ZORVEL_API const std::span<const TCodeName<uint8_t>> LanguageTable;     ///< 1..72, 255 "Unknown"
extern ZORVEL_API const std::span<const TCodeName<uint16_t>> OccupationTable;  ///< 1..17
extern ZORVEL_API const std::span<const TCodeName<uint16_t>> InterestTable;    ///< 100..150
extern ZORVEL_API const std::span<const TCodeName<uint16_t>> PastTable;        ///< 300..306, 399 "Other"
extern ZORVEL_API const std::span<const TCodeName<uint16_t>> AffiliationTable; ///< 200..218, 299 "Other"

/// Each gives the empty text for a code without an entry; "Unknown" and
/// "Other" are ordinary entries, not a fallback.
///@{
ZORVEL_API std::string CountryName(uint16_t Code);
ZORVEL_API std::string LanguageName(uint8_t Code);
ZORVEL_API std::string OccupationName(uint16_t Code);
ZORVEL_API std::string InterestName(uint16_t Code);
ZORVEL_API std::string PastName(uint16_t Code);
ZORVEL_API std::string AffiliationName(uint16_t Code);
///@}

} // namespace zorvel
