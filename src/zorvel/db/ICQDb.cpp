// SPDX-License-Identifier: MIT
#include "zorvel/db/ICQDb.h"

#include <unistd.h>

namespace zorvel {

TICQDb::TICQDb(TComponent* Owner) : TComponent(Owner), FIdxHandle(-1), FDatHandle(-1) {}

TICQDb::~TICQDb() {
    // Descriptor 0 is valid, so the test lets it through; the constructor's -1 skips the close.
    if (FIdxHandle >= 0) ::close(FIdxHandle);
    if (FDatHandle >= 0) ::close(FDatHandle);
}

} // namespace zorvel
