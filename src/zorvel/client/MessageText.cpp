// SPDX-License-Identifier: MIT
#include "zorvel/client/MessageText.h"

#include "zorvel/protocol/WireText.h"

namespace zorvel {

namespace {

constexpr char FieldEnd = '\xFE';

} // namespace

void ParseContactsText(const std::string& Text, TStrings& List, const std::string& CodePage) {
    // Start: just after the first separator, which ends the count; without
    // one, the walk starts at the front and finds no pair.
    size_t Pos = Text.find(FieldEnd);
    size_t Start = Pos == std::string::npos ? 0 : Pos + 1;
    if (Start + 1 >= Text.size()) return;

    int Separators = 0;
    std::string ContactUIN, Nick;
    for (size_t i = Start; i < Text.size(); ++i) {
        char c = Text[i];
        if (c != FieldEnd) {
            (Separators % 2 == 0 ? ContactUIN : Nick) += c;
            continue;
        }
        if (++Separators < 2) continue;
        if (!ContactUIN.empty() && !Nick.empty()) List.Add(ContactUIN + "=" + DecodeUnlabelled(Nick, CodePage));
        ContactUIN.clear();
        Nick.clear();
        Separators = 0;
    }
}

void SplitURL(const std::string& Text, std::string& Description, std::string& URL) {
    size_t Pos = Text.find(FieldEnd);
    if (Pos == std::string::npos) {
        Description.clear();
        URL = Text;
        return;
    }
    Description = Text.substr(0, Pos);
    URL = Text.substr(Pos + 1);
}

} // namespace zorvel
