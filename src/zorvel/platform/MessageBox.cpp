// SPDX-License-Identifier: MIT
#include "zorvel/platform/MessageBox.h"

#include <cstdio>
#include <utility>

namespace zorvel {

namespace {

void DefaultHook(const std::string& caption, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
}

TMessageBoxHook& Hook() {
    static TMessageBoxHook hook = DefaultHook;
    return hook;
}

} // namespace

TMessageBoxHook SetMessageBoxHook(TMessageBoxHook hook) {
    TMessageBoxHook previous = std::move(Hook());
    Hook() = hook ? std::move(hook) : TMessageBoxHook(DefaultHook);
    return previous;
}

void ShowMessageBox(const std::string& caption, const std::string& text) {
    // A copy, so a hook that replaces itself while showing stays alive.
    TMessageBoxHook hook = Hook();
    hook(caption, text);
}

} // namespace zorvel
