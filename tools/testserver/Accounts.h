// SPDX-License-Identifier: MIT
// The accounts the test server knows: UIN, password, and each account's
// server-stored contact list, read from the command line or an account file
// (the format is described in README.md beside this file).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace zorvel::testserver {

// Item types of the server-stored list.
enum : uint16_t {
    SSI_BUDDY = 0,
    SSI_GROUP = 1,
    SSI_PERMIT = 2,
    SSI_DENY = 3,
    SSI_IGNORE = 14,
};

// TLV types inside list items.
enum : uint16_t {
    SSI_TLV_MEMBERS = 0x00C8,  // a group's member ids (the master group's: the group ids)
    SSI_TLV_AWAITING = 0x0066, // a contact added before its owner authorized us
    SSI_TLV_NICK = 0x0131,     // display name, UTF-8
};

struct TSsiItem {
    std::string Name;
    uint16_t GroupID = 0;
    uint16_t ItemID = 0;
    uint16_t Type = 0;
    std::string TLVs; // the item's TLV block, as stored
};

// What the directory tells about an account (UTF-8 texts).
struct TDirectoryInfo {
    std::string Nick, First, Last, Email, City, About;
    uint16_t Country = 0; // the network's country code; 0: none given
};

struct TAccount {
    uint32_t UIN = 0;
    std::string Password;
    TDirectoryInfo Info;
    // Others need this account's authorization before they may list it.
    bool AuthRequired = false;
    std::vector<TSsiItem> Items;
    // Seconds since 1970 of the list's last change, sent with the list.
    uint32_t ListStamp = 0;
    // Accounts that this one has authorized.
    std::set<uint32_t> Authorized;

    TSsiItem* FindItem(uint16_t groupID, uint16_t itemID, uint16_t type);
};

class TAccounts {
public:
    // The challenge login takes passwords of any length; the channel-1
    // login's table hides only the first 16 bytes, so a longer password
    // logs in with the challenge only.
    static constexpr size_t MaxPassword = 64;

    // Adds the accounts of a file; error is "FILE:LINE: what" (never the
    // password itself).
    bool LoadFile(const std::string& path, std::string& error);
    bool LoadText(const std::string& text, const std::string& name, std::string& error);
    // "UIN:PASSWORD", an account with an empty list.
    bool AddOption(const std::string& option, std::string& error);

    TAccount* Find(uint32_t uin);
    // A new account with the next free UIN (200000 upward, above every known one).
    TAccount& Register(const std::string& password);
    size_t Count() const { return FAccounts.size(); }

private:
    TAccount& NewAccount(uint32_t uin, const std::string& password);
    std::map<uint32_t, TAccount> FAccounts;
};

// The display name of an item (TLV 0x0131), empty when it has none.
std::string ItemNick(const TSsiItem& item);
bool ParseUIN(const std::string& text, uint32_t& uin);

} // namespace zorvel::testserver
