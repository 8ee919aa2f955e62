// SPDX-License-Identifier: MIT
// The stored contact list of a 1,000-item account (50 groups, 950 contacts
// with nicknames in ASCII or in Cyrillic UTF-8), parsed through the packet dispatch. One packet
// holds at most 8 KB, so the list arrives as a series of SNAC(0x13,6), each parsed into records and
// handed to OnServerListRecv.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "zorvel/client/ICQClient.h"
#include "zorvel/client/ICQNet.h"
#include "zorvel/platform/EventLoop.h"

using namespace zorvel;

namespace {

constexpr int Groups = 50;
constexpr int Items = 1000;
// "Группа " and "Контакт ": every letter a two-byte UTF-8 sequence.
const std::string GroupWord = "\xD0\x93\xD1\x80\xD1\x83\xD0\xBF\xD0\xBF\xD0\xB0 ";
const std::string ContactWord = "\xD0\x9A\xD0\xBE\xD0\xBD\xD1\x82\xD0\xB0\xD0\xBA\xD1\x82 ";

void Be16(std::string& s, uint16_t v) {
    s += static_cast<char>(v >> 8);
    s += static_cast<char>(v & 0xFF);
}

void Item(std::string& s, const std::string& name, uint16_t group, uint16_t id, uint16_t type,
          const std::string& nick) {
    Be16(s, static_cast<uint16_t>(name.size()));
    s += name;
    Be16(s, group);
    Be16(s, id);
    Be16(s, type);
    std::string tlvs;
    if (!nick.empty()) {
        Be16(tlvs, 0x0131);
        Be16(tlvs, static_cast<uint16_t>(nick.size()));
        tlvs += nick;
    }
    Be16(tlvs, 0x0066); // awaiting authorization, no value
    Be16(tlvs, 0);
    Be16(s, static_cast<uint16_t>(tlvs.size()));
    s += tlvs;
}

// The packets' data (SNAC header onwards), items packed as a server packs them.
std::vector<std::string> ListPackets(bool prefixed, bool cyrillic) {
    std::vector<std::string> items;
    for (int g = 1; g <= Groups; ++g) {
        std::string s;
        Item(s, (cyrillic ? GroupWord : "Group ") + std::to_string(g), static_cast<uint16_t>(g), 0,
             1, "");
        items.push_back(s);
    }
    for (int i = 0; i < Items - Groups; ++i) {
        std::string s;
        Item(s, std::to_string(100000000 + i * 7919), static_cast<uint16_t>(1 + i % Groups),
             static_cast<uint16_t>(i + 1), 0,
             (cyrillic ? ContactWord : "Contact ") + std::to_string(i));
        items.push_back(s);
    }

    std::vector<std::string> packets;
    size_t next = 0;
    while (next < items.size()) {
        std::string body;
        uint16_t count = 0;
        while (next < items.size() && body.size() + items[next].size() < 8000) {
            body += items[next++];
            ++count;
        }
        std::string p;
        Be16(p, 0x13);
        Be16(p, 0x06);
        Be16(p, prefixed ? 0x8000 : 0);
        p += std::string(4, '\0');
        if (prefixed) p += std::string("\x00\x06\x00\x01\x00\x02\x00\x01", 8);
        p += '\0'; // list version
        Be16(p, count);
        p += body;
        p += std::string(4, '\0'); // time of the last change
        packets.push_back(p);
    }
    return packets;
}

void BM_ServerList1000(benchmark::State& state) {
    TManualClock clock;
    TEventLoop loop(&clock);
    TICQClient client(nullptr, loop);
    size_t records = 0;
    client.OnServerListRecv = [&](TObject*, std::unique_ptr<TServerList> list) {
        records += list->size();
        client.FreeServerList(list);
    };
    const std::vector<std::string> packets = ListPackets(state.range(0) != 0, state.range(1) != 0);
    for (auto _ : state) {
        for (const std::string& p : packets) {
            TFLAPHead head{0x2A, 2, 0, static_cast<uint16_t>(p.size())};
            client.DispatchFLAP(head, reinterpret_cast<const uint8_t*>(p.data()));
        }
    }
    if (records != static_cast<size_t>(state.iterations()) * (Items - Groups))
        state.SkipWithError("records lost");
    state.SetItemsProcessed(state.iterations() * Items);
    state.counters["packets"] = static_cast<double>(packets.size());
}
BENCHMARK(BM_ServerList1000)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"prefixed", "cyrillic"});

} // namespace
