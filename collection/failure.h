// What a step of the collection's work returns where it can fail for a
// reason that a person reads (a host call returns 0 or an errno): none
// when it went well, else its failure. The reason is data, any text:
// escaped as an image's line and the summary give it, unless the step
// says it is raw.
#pragma once

#include <optional>
#include <string>

struct failure {
    std::string reason;
};

using failure_or_none = std::optional<failure>;
inline constexpr std::nullopt_t no_failure = std::nullopt;
