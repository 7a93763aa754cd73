#pragma once
// The index catalogue: which indexes the tool ensures, in which order, and
// how the failure of each step reads. Data that both sides of a run know:
// the driver side applies it, the console side names the step a failed
// worker was in.

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"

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
inline Error createIndexesFailed(Error inner) {
  return Error::wrap("create indexes failed", std::move(inner));
}

/// The error of ensureIndexes when `row`'s step failed with `inner`:
/// "<step> error: ...".
inline Error stepFailed(const IndexSpec& row, Error inner) {
  return Error::wrap(std::string{row.step} + " error", std::move(inner));
}
