#include "indexes.h"

#include <string>
#include <vector>

#include "log.h"

MaybeError ensureCatalogueIndexes(const Deadline& ctx, mongo::Database& db, const IndexSpec& row) {
  mongo::Collection collection = db.collection(row.collection);
  const std::vector<mongo::IndexModel> indexes{
      {std::string{row.keyField}, 1, std::string{row.indexName}},
  };
  auto names = collection.createIndexes(ctx, indexes);
  if (!names.ok()) return createIndexesFailed(names.takeError());
  logLine("Collection: " + collection.name() +
          ", Indexes created/ensured: " + formatList(names.value()) + "\n");
  return std::nullopt;
}

MaybeError ensureIndexes(const Deadline& ctx, mongo::Database& db) {
  for (const IndexSpec& row : kIndexCatalogue) {
    if (MaybeError err = ensureCatalogueIndexes(ctx, db, row)) {
      return stepFailed(row, std::move(*err));
    }
  }
  return std::nullopt;
}
