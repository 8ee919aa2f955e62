// SPDX-License-Identifier: MIT
// What a client needs only for rare work: registration, the stored list
// and its edits, refused messages, offline messages, direct connections'
// contacts and control, the last error. One block, made by the first such work: a plain logged-in
// client pays a pointer for all of it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>

#include "zorvel/client/ICQClient.h"
#include "zorvel/client/detail/ListEdits.h"
#include "zorvel/direct/DirectControl.h"
#include "zorvel/platform/Rare.h"

namespace zorvel::detail {

struct TClientRare {
    // This login's direct-connection control (see TICQClient::Direct).
    std::unique_ptr<TDirectControl> Direct;
    // See TICQClient::LastError: made by the first error, and kept, so that
    // a reference LastError gave stays valid.
    TRareString LastError;
    // The password of the registration under way.
    TRareString RegPassword;
    // ContactList's UINs as of the last Login: the contacts a direct
    // connection may be opened to, looked up once per online notice; made
    // only with direct connections.
    TRare<std::unordered_set<uint32_t>> Contacts;
    // Group names of the stored list now arriving; a list too long for one
    // packet comes in parts (SNAC flag 1: more follow), and a group named in
    // one part names the members of the later parts too.
    TRare<std::map<uint16_t, std::string>> ListGroups;
    // The stored list as this login last received it, with the edits the
    // server accepted since, and the edits asked for: made by the first list
    // or edit (ServerListEdits.cpp).
    std::unique_ptr<TListEdits> Edits;
    TICQClient::TOfflineSentAt OfflineSentAt;
    uint32_t RefusedMessageID = 0;
};

} // namespace zorvel::detail

namespace zorvel {

inline detail::TClientRare& TICQClient::Rare() {
    if (!FRare) FRare = std::make_unique<detail::TClientRare>();
    return *FRare;
}

} // namespace zorvel
