// Retrieval layer: what the queries of both account tables share.
#pragma once

#include "core/log.h"
#include "persistence/model.h"

#include <exception>
#include <memory>
#include <utility>

namespace AccountQueries {

// Runs the query; when it fails, logs the error under the location and gives the neutral
// answer instead, so that a damaged accounts file never stops the caller.
template <typename T, typename Query>
[[nodiscard]] T orNeutral(const char* location, T neutral, Query&& query) {
    try {
        return std::forward<Query>(query)();
    } catch (...) {
        OVLog::process(std::current_exception(), location, false);
        return neutral;
    }
}

// True at the first cached record (in cache order) whose password reads empty.
template <typename Record> [[nodiscard]] bool somePasswordsMissing(const OVModelPtr& model) {
    if (!model)
        return false;
    for (const auto& [key, value] : model->data()) {
        const auto record = value.template toObject<Record>();
        if (record && record->password().empty())
            return true;
    }
    return false;
}

} // namespace AccountQueries
