// SPDX-License-Identifier: MIT
// The descriptor that wakes the loop's wait: posts shown to a loop outside
// and look-ups finished on a worker thread both make it readable.
#pragma once

namespace zorvel::detail {

class TWakeFd {
public:
    TWakeFd();
    ~TWakeFd();
    TWakeFd(const TWakeFd&) = delete;
    TWakeFd& operator=(const TWakeFd&) = delete;

    int Fd() const { return FFd; }
    // Safe from any thread.
    void Wake() const;
    // Empties the counter once the loop has seen it.
    void Clear() const;

private:
    int FFd;
};

} // namespace zorvel::detail
