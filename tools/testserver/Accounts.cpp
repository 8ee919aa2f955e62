// SPDX-License-Identifier: MIT
#include "Accounts.h"

#include <ctime>
#include <fstream>
#include <sstream>

#include "Wire.h"

namespace zorvel::testserver {

namespace {

// Keeps the server's accounts in a map by UIN and fills it from account files, command-line
// options or registration. Each of these ways creates the account through NewAccount, which gives
// it a master group. The file reader then adds items to the current account line by line, and
// rebuilds the group member lists once that account's lines end. The helpers here check text,
// numbers and group references before anything is stored from them.
bool ValidUTF8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        // The lead byte tells how many bytes follow: 0xC3 has the top bits 110, so one more is
        // expected. The value 4 marks a byte that cannot begin a character.
        size_t extra = c < 0x80             ? 0
                       : (c & 0xE0) == 0xC0 ? 1
                       : (c & 0xF0) == 0xE0 ? 2
                       : (c & 0xF8) == 0xF0 ? 3
                                            : 4;
        // Also refuses a character cut off by the end of the text: a final 0xC3 leaves 1 byte,
        // which is not more than the 1 it still needs. This check keeps the loop below inside the
        // string.
        if (extra == 4 || s.size() - i <= extra) return false;
        for (size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += extra + 1;
    }
    return true;
}

std::string TrimRight(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
    return s;
}

uint32_t Now() {
    return static_cast<uint32_t>(std::time(nullptr));
}

// The members TLV of every group and of the master group, from the items as they stand.
void BuildGroupMembers(TAccount& a) {
    // Collected in a first pass, because a group may stand in the list before or after its
    // contacts.
    std::map<uint16_t, std::string> members;
    std::string groups;
    for (const auto& it : a.Items) {
        // Ids are packed as two bytes each, in list order: contacts 1 and 3 of a group give 00 01
        // 00 03.
        if (it.Type == SSI_BUDDY) PutBE(members[it.GroupID], it.ItemID, 2);
        if (it.Type == SSI_GROUP && it.GroupID != 0) PutBE(groups, it.GroupID, 2);
    }
    for (auto& it : a.Items) {
        if (it.Type != SSI_GROUP) continue;
        // The whole block of a group is replaced, so running this again does not pile up member
        // lists. A group without contacts still gets a members TLV, with an empty value.
        it.TLVs.clear();
        PutTLV(it.TLVs, SSI_TLV_MEMBERS, it.GroupID == 0 ? groups : members[it.GroupID]);
    }
}

} // namespace

// The type is part of the key: a contact and a group could otherwise match on the same pair of
// ids. The pointer goes stale as soon as Items grows or shrinks.
TSsiItem* TAccount::FindItem(uint16_t groupID, uint16_t itemID, uint16_t type) {
    for (auto& it : Items)
        if (it.GroupID == groupID && it.ItemID == itemID && it.Type == type) return &it;
    return nullptr;
}

bool ParseUIN(const std::string& text, uint32_t& uin) {
    uint64_t v = 0;
    // Parsed in 64 bits so that 4294967296 is seen as too large instead of wrapping to 0. On
    // failure uin keeps its old value.
    if (!ParseDecimal(text, v) || v == 0 || v > 0xFFFFFFFFu) return false;
    uin = static_cast<uint32_t>(v);
    return true;
}

std::string ItemNick(const TSsiItem& item) {
    TReader r(item.TLVs);
    auto tlvs = ReadTLVs(r);
    const std::string* nick = FindTLV(tlvs, SSI_TLV_NICK);
    return nick ? *nick : std::string();
}

bool TAccounts::LoadFile(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot be read";
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    return LoadText(text.str(), path, error);
}

// One pass over the lines, with current as the account that the following lines belong to. It
// stops at the first error; accounts entered before that line stay in the map.
bool TAccounts::LoadText(const std::string& text, const std::string& name, std::string& error) {
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    // Stays valid while more accounts are added, since a std::map does not move its elements.
    TAccount* current = nullptr;
    uint16_t nextItemID = 1;
    std::set<uint16_t> declaredGroups, usedGroups;
    auto fail = [&](const std::string& what) {
        error = name + ":" + std::to_string(number) + ": " + what;
        return false;
    };
    // Runs when an account's lines end, at the next account line or at the end of the text. Group
    // use is checked only here, so a contact may come before the line that declares its group.
    auto finish = [&]() {
        if (!current) return true;
        for (uint16_t g : usedGroups)
            if (!declaredGroups.count(g))
                return fail("group " + std::to_string(g) + " is used by account " +
                            std::to_string(current->UIN) + " but not declared");
        BuildGroupMembers(*current);
        return true;
    };

    while (std::getline(lines, line)) {
        ++number;
        // Trimming also removes the carriage return of files with CRLF line ends, which would
        // otherwise become part of a password or name.
        line = TrimRight(line);
        std::string rest = line;
        std::string keyword = NextWord(rest);
        if (keyword.empty() || keyword[0] == '#') continue;

        if (keyword == "account") {
            if (!finish()) return false;
            uint32_t uin = 0;
            std::string uinText = NextWord(rest);
            std::string password = NextWord(rest);
            if (!ParseUIN(uinText, uin)) return fail("account needs a UIN from 1 to 4294967295");
            if (password.empty() || !rest.empty())
                return fail("account needs exactly one password word");
            if (password.size() > TAccounts::MaxPassword)
                return fail("the password of account " + uinText + " is longer than 64 bytes");
            // The map is shared by all sources, so this also catches a UIN already given by
            // another file or an option.
            if (FAccounts.count(uin)) return fail("account " + uinText + " is declared twice");
            current = &NewAccount(uin, password);
            // Item ids and group declarations are counted per account, so two accounts can both
            // have a group 1.
            nextItemID = 1;
            declaredGroups = {0};
            usedGroups.clear();
            continue;
        }
        if (!current) return fail("'" + keyword + "' before the first account line");

        if (keyword == "auth-required") {
            if (!rest.empty()) return fail("auth-required takes nothing after it");
            current->AuthRequired = true;
        } else if (keyword == "group") {
            uint64_t id = 0;
            std::string idText = NextWord(rest);
            if (!ParseDecimal(idText, id) || id == 0 || id > 0xFFFF)
                return fail("group needs an id from 1 to 65535");
            if (rest.empty()) return fail("group " + idText + " needs a name");
            if (!ValidUTF8(rest)) return fail("group name is not UTF-8");
            // The insert fails when the id is already in the set, so one call both tests and
            // records it.
            if (!declaredGroups.insert(static_cast<uint16_t>(id)).second)
                return fail("group " + idText + " is declared twice");
            // A group is told apart by its group id and has item id 0; contacts take theirs from 1
            // upward.
            current->Items.push_back({rest, static_cast<uint16_t>(id), 0, SSI_GROUP, ""});
        } else if (keyword == "contact" || keyword == "awaiting") {
            uint32_t uin = 0;
            uint64_t group = 0;
            std::string uinText = NextWord(rest);
            std::string groupText = NextWord(rest);
            if (!ParseUIN(uinText, uin)) return fail(keyword + " needs a UIN");
            if (!ParseDecimal(groupText, group) || group == 0 || group > 0xFFFF)
                return fail(keyword + " needs a group id from 1 to 65535");
            if (!ValidUTF8(rest)) return fail("nickname is not UTF-8");
            // Contacts and the permit, deny and ignore entries draw from the same counter: a
            // contact, a deny and a contact get 1, 2 and 3.
            TSsiItem item{uinText, static_cast<uint16_t>(group), nextItemID++, SSI_BUDDY, ""};
            // The TLV carries no value; its presence alone marks the contact as awaiting
            // authorization.
            if (keyword == "awaiting") PutTLV(item.TLVs, SSI_TLV_AWAITING, "");
            if (!rest.empty()) PutTLV(item.TLVs, SSI_TLV_NICK, rest);
            usedGroups.insert(item.GroupID);
            current->Items.push_back(item);
        } else if (keyword == "info") {
            std::string field = NextWord(rest);
            if (!ValidUTF8(rest)) return fail("info text is not UTF-8");
            TDirectoryInfo& info = current->Info;
            if (field == "nick") info.Nick = rest;
            else if (field == "first") info.First = rest;
            else if (field == "last") info.Last = rest;
            else if (field == "email") info.Email = rest;
            else if (field == "city") info.City = rest;
            else if (field == "about") info.About = rest;
            else if (field == "country") {
                uint64_t code = 0;
                if (!ParseDecimal(rest, code) || code > 0xFFFF)
                    return fail("info country needs a code from 0 to 65535");
                info.Country = static_cast<uint16_t>(code);
            } else {
                return fail("info needs nick, first, last, email, city, about or country");
            }
        } else if (keyword == "permit" || keyword == "deny" || keyword == "ignore") {
            uint32_t uin = 0;
            if (!ParseUIN(NextWord(rest), uin) || !rest.empty())
                return fail(keyword + " needs exactly one UIN");
            uint16_t type = keyword == "permit" ? SSI_PERMIT
                            : keyword == "deny" ? SSI_DENY
                                                : SSI_IGNORE;
            // These entries belong to no group, so they have group id 0 and are left out of the
            // member lists, which take only contacts.
            current->Items.push_back({std::to_string(uin), 0, nextItemID++, type, ""});
        } else {
            return fail("unknown line '" + keyword + "'");
        }
    }
    // Lets an error found at the end name the line after the last one read.
    ++number;
    return finish();
}

bool TAccounts::AddOption(const std::string& option, std::string& error) {
    // Only the first colon separates, so 100001:a:b gives the password "a:b".
    size_t colon = option.find(':');
    uint32_t uin = 0;
    if (colon == std::string::npos || !ParseUIN(option.substr(0, colon), uin)) {
        error = "--account needs UIN:PASSWORD";
        return false;
    }
    std::string password = option.substr(colon + 1);
    if (password.empty() || password.size() > MaxPassword) {
        error = "--account " + std::to_string(uin) + ": the password must have 1 to 64 bytes";
        return false;
    }
    if (FAccounts.count(uin)) {
        error = "account " + std::to_string(uin) + " is given twice";
        return false;
    }
    NewAccount(uin, password);
    return true;
}

TAccount* TAccounts::Find(uint32_t uin) {
    auto it = FAccounts.find(uin);
    return it == FAccounts.end() ? nullptr : &it->second;
}

TAccount& TAccounts::Register(const std::string& password) {
    // The map is ordered, so its last key is the highest UIN. With 100004 as the highest the new
    // one is 200000; with 200000 it is 200001.
    uint32_t uin = 200000;
    if (!FAccounts.empty() && FAccounts.rbegin()->first >= uin) uin = FAccounts.rbegin()->first + 1;
    return NewAccount(uin, password);
}

// Callers must make sure the UIN is unused: for a known one this would overwrite the password and
// add a second master group.
TAccount& TAccounts::NewAccount(uint32_t uin, const std::string& password) {
    TAccount& a = FAccounts[uin];
    a.UIN = uin;
    a.Password = password;
    a.ListStamp = Now();
    // The master group heads every list; it holds the ids of the groups.
    a.Items.push_back({"", 0, 0, SSI_GROUP, ""});
    // Gives the master group its empty member list at once, for accounts that get no further
    // lines.
    BuildGroupMembers(a);
    return a;
}

} // namespace zorvel::testserver
