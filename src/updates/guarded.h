#pragma once

#include <exception>
#include <string>
#include <utility>

#include "core/error.h"
#include "core/log.h"
#include "updates/constants.h"

// Where the updater's runs meet what a library may throw (an allocation that fails, a value the
// program did not foresee): the exception becomes an error value there, so that the run still
// records what happened and clears what it made.
namespace tavrik::updates {

// What users read of a run that an unforeseen failure stopped.
inline constexpr const char* kInternalFailure = "更新因程序内部错误而中止";

// Runs `work` (returning a Result); an exception it throws is logged ("unexpected failure", with
// `what` and the exception's text) and returned as kInternalFailure with that text as its cause.
template <typename Work>
auto guarded(const char* what, Work&& work) -> decltype(work()) {
    std::string text;
    try {
        return std::forward<Work>(work)();
    } catch (const std::exception& thrown) {
        text = thrown.what();
    } catch (...) {
        text = "unknown exception";
    }
    try {
        log::error(kLogTarget, "unexpected failure", {{"during", what}, {"error", text}});
    } catch (...) {
    }
    return fail(Error(kInternalFailure).caused_by(text));
}

}  // namespace tavrik::updates
