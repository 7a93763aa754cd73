#pragma once

#include <array>
#include <string_view>

#include "deadline.h"
#include "driver.h"
#include "error.h"

/// One row of the index catalogue: the step that applies it, the collection,
/// and its single ascending index.
struct IndexSpec {
  std::string_view step;
  std::string_view collection;
  std::string_view keyField;
  std::string_view indexName;
};

/// The indexes the catalogue's collections must carry, in the order they are
/// ensured.
inline constexpr std::array<IndexSpec, 9> kIndexCatalogue{{
    {"ensureProductFundIndexes", "product_fund", "FUND_ID", "FUND_ID_1"},
    {"ensureProductManualFundIndexes", "product_manual_fund", "FUND_ID", "FUND_ID_1"},
    {"ensureProductBondIndexes", "product_bond", "BOND_ID", "BOND_ID_1"},
    {"ensureProductManualBondIndexes", "product_manual_bond", "BOND_ID", "BOND_ID_1"},
    {"ensureProductETFIndexes", "product_etf", "FUND_ID", "FUND_ID_1"},
    {"ensureProductManualETFIndexes", "product_manual_etf", "FUND_ID", "FUND_ID_1"},
    {"ensureProductEquityIndexes", "product_equity", "FUND_ID", "FUND_ID_1"},
    {"ensureProductManualEquityIndexes", "product_manual_equity", "FUND_ID", "FUND_ID_1"},
    {"ensureCompanyIndexes", "company", "ID", "ID_1"},
}};

/// The error of a step whose createIndexes failed with `inner`:
/// "create indexes failed: ...".
Error createIndexesFailed(Error inner);

/// The error of ensureIndexes when `row`'s step failed with `inner`:
/// "<step> error: ...".
Error stepFailed(const IndexSpec& row, Error inner);

/// Applies one catalogue row: creates its index and logs the collection's
/// line. The error, if any, reads "create indexes failed: ...".
[[nodiscard]] MaybeError ensureCatalogueIndexes(const Deadline& ctx, mongo::Database& db,
                                                const IndexSpec& row);

/// Applies the whole catalogue in order and stops at the first failure, whose
/// error is prefixed with the failed step's name. What earlier steps created
/// stays.
[[nodiscard]] MaybeError ensureIndexes(const Deadline& ctx, mongo::Database& db);
