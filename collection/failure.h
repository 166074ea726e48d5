// What a step of the collection's work returns where it can fail for a
// reason that a person reads (a host call returns 0 or an errno): nothing
// when it went well, else its failure, whose reason is escaped as an
// image's line and the summary give it. The reason is data, any text.
#pragma once

#include <optional>
#include <string>

struct failure {
    std::string reason;
};

using failure_or_none = std::optional<failure>;
inline constexpr std::nullopt_t no_failure = std::nullopt;
