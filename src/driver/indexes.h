#pragma once

#include "catalogue.h"
#include "deadline.h"
#include "driver.h"
#include "error.h"

/// Applies one catalogue row: creates its index and logs the collection's
/// line. The error, if any, reads "create indexes failed: ...".
[[nodiscard]] MaybeError ensureCatalogueIndexes(const Deadline& ctx, mongo::Database& db,
                                                const IndexSpec& row);

/// Applies the whole catalogue in order and stops at the first failure, whose
/// error is prefixed with the failed step's name. What earlier steps created
/// stays.
[[nodiscard]] MaybeError ensureIndexes(const Deadline& ctx, mongo::Database& db);
