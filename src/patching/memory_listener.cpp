/*
 * Keeps one lasting listener and one single-use hook in plain globals, with no lock around them.
 */
#include "patching/memory_listener.h"

namespace {

WriteListener gListener = nullptr;
BeforeWrite gBeforeWrite = nullptr;

}  // namespace

void ListenToWrites(WriteListener listener) noexcept { gListener = listener; }

void NotifyWrite(const void* address, std::size_t count) noexcept {
    if (gListener != nullptr) gListener(address, count);
}

void BeforeNextWrite(BeforeWrite hook) noexcept { gBeforeWrite = hook; }

void NotifyWriteAhead() noexcept {
    // Cleared before the call, so a hook that itself causes a write is not run again, and a hook
    // it registers is kept.
    const BeforeWrite hook = gBeforeWrite;
    gBeforeWrite = nullptr;
    if (hook != nullptr) hook();
}
