#include "patching/memory_listener.h"

namespace {

WriteListener gListener = nullptr;

}  // namespace

void ListenToWrites(WriteListener listener) noexcept { gListener = listener; }

void NotifyWrite(const void* address, std::size_t count) noexcept {
    if (gListener != nullptr) gListener(address, count);
}
