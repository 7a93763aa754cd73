#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "core/catalogue.h"
#include "core/deadline.h"
#include "core/error.h"
#include "driver/driver.h"

/// Applies one catalogue row: creates its index. Gives the collection's log
/// line on success; the error reads "create indexes failed: ...".
[[nodiscard]] Result<std::string> applyCatalogueRow(const Deadline& ctx, mongo::Database& db,
                                                    const IndexSpec& row);

/// Told of each step that succeeded: its row in the catalogue and its log
/// line.
using StepDone = std::function<void(std::size_t step, const std::string& line)>;

/// Applies the whole catalogue in order and stops at the first failure, whose
/// error is prefixed with the failed step's name. What earlier steps created
/// stays.
[[nodiscard]] MaybeError ensureIndexes(const Deadline& ctx, mongo::Database& db,
                                       const StepDone& stepDone);
