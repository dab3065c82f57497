#pragma once

#include <memory>
#include <system_error>
#include <thread>
#include <utility>

namespace vemo {

// Lets go of `owned` on a thread of its own: unmapping a large store file, or closing the last
// descriptor of one that was replaced, has the kernel drop its pages, which takes a while that
// the window must not wait for. Inline when no thread can be started.
template <typename T>
void ReleaseInBackground(std::unique_ptr<T> owned) {
    if (!owned) return;
    auto shared = std::shared_ptr<T>(std::move(owned));
    try {
        std::thread([shared]() mutable { shared.reset(); }).detach();
    } catch (const std::system_error&) {
    }
}

}  // namespace vemo
