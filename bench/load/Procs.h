// SPDX-License-Identifier: MIT
// zorvel-load --procs N: the run split over N processes of this program,
// which start their logins together and whose figures are added up.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zorvel::load {

// This process's share of a run split over several processes.
struct TProcShare {
    uint32_t Index = 0; // 0 .. Procs - 1
    uint32_t Procs = 1;
    uint64_t First = 0; // the first of its clients, counted over the whole run
    uint64_t Count = 0; // how many clients it has
    // Signals that its clients exist, and waits until every process's do.
    std::function<void()> Ready;
};

// Forks Procs processes. In each child it returns true with share filled
// in: the child runs its part and prints its JSON line on standard output,
// which goes to the parent. In the parent it returns false once every child
// has ended, after printing one JSON line that adds up their figures; Status
// is then the program's exit status.
bool SplitRun(uint32_t Procs, uint64_t Clients, TProcShare& Share, int& Status);

} // namespace zorvel::load
