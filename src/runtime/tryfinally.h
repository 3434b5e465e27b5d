#pragma once

#include <exception>
#include <utility>

// A protected part followed by an always-run part: `always` runs whether `protect` succeeded
// or failed. Exactly one failure leaves: the always-run part's own failure when it has one
// (it takes the place of the protected part's), else the protected part's.
template <typename Protected, typename Always>
void TryFinally(Protected &&protect, Always &&always)
{
    std::exception_ptr failure;
    try {
        std::forward<Protected>(protect)();
    } catch (...) {
        failure = std::current_exception();
    }
    std::forward<Always>(always)();
    if (failure)
        std::rethrow_exception(failure);
}
