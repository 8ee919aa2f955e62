// SPDX-License-Identifier: MIT
// The program's own artwork, drawn by code: the seven 16 x 16 status pictures
// and the program icon.
//
// All seven status pictures share one opaque silhouette (a disc) and are fully
// transparent outside it, so a picture drawn through its mask over an older
// one hides the older one entirely.
#pragma once

#include <QImage>

namespace zorvel::app {

inline constexpr int StatusPictureSize = 16;

// Picture Index (0 "Online", 1 "Invisible", 2 "Away", 3 "N/A", 4 "Occupied",
// 5 "DND", 7 "Offline"); a null image for any other index, 6 ("FFC") among them.
QImage StatusPicture(int Index);

// Status picture Index drawn for a screen of DevicePixelRatio: the same
// colours and mark, antialiased at 16 x 16 device-independent pixels, with
// its device pixel ratio set (a null image for any other index). Greyed
// gives the faded picture of a contact that is offline.
QImage StatusPictureFor(int Index, qreal DevicePixelRatio, bool Greyed = false);

// Whether the pixel lies inside the silhouette that every status picture covers.
bool InStatusSilhouette(int X, int Y);

// The program icon, Size x Size pixels.
QImage ProgramIcon(int Size);

} // namespace zorvel::app
