// SPDX-License-Identifier: MIT
/// @file
/// MD5 (RFC 1321) and the hash of the network's challenge login.
///
/// MD5 is long broken for collisions; the login protocol fixes it, and what
/// it protects here is a password that never crosses the network itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zorvel/platform/Export.h"

namespace zorvel {

/// An MD5 hash, 16 bytes.
using TMD5Digest = std::array<uint8_t, 16>;

/// Incremental MD5: Update any number of times, then Final once. The object
/// wipes what it held when it is destroyed, since it hashes passwords.
class ZORVEL_API TMD5 {
public:
    TMD5(); ///< Starts a hash.
    ~TMD5(); ///< Wipes the state and the pending bytes.
    TMD5(const TMD5&) = delete;
    TMD5& operator=(const TMD5&) = delete;

    /// Hashes the next Len bytes at Data, or the bytes of Text.
    ///@{
    void Update(const void* Data, size_t Len);
    void Update(std::string_view Text) { Update(Text.data(), Text.size()); }
    ///@}
    /// Pads, ends the hash and gives its digest; call it once.
    TMD5Digest Final();

private:
    void Block(const uint8_t* p);

    uint32_t FState[4];
    uint64_t FBits = 0;
    uint8_t FTail[64];
    size_t FTailLen = 0;
};

/// The MD5 of Data in one call.
ZORVEL_API TMD5Digest MD5(std::string_view Data);

/// The text that ends every challenge hash.
inline constexpr std::string_view ChallengeSalt = "AOL Instant Messenger (SM)";

/// The challenge answer: MD5(Key, MD5(Password), ChallengeSalt) when
/// PasswordMD5 (the form that TLV 0x4C announces), else the older
/// MD5(Key, Password, ChallengeSalt).
ZORVEL_API TMD5Digest ChallengeHash(std::string_view Key, std::string_view Password, bool PasswordMD5);

} // namespace zorvel
