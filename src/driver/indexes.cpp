#include "driver/indexes.h"

#include <vector>

#include "core/log.h"

Result<std::string> applyCatalogueRow(const Deadline& ctx, mongo::Database& db,
                                      const IndexSpec& row) {
  mongo::Collection collection = db.collection(row.collection);
  const std::vector<mongo::IndexModel> indexes{
      {std::string{row.keyField}, 1, std::string{row.indexName}},
  };
  auto names = collection.createIndexes(ctx, indexes);
  if (!names.ok()) return createIndexesFailed(names.takeError());
  return "Collection: " + collection.name() +
         ", Indexes created/ensured: " + formatList(names.value()) + "\n";
}

MaybeError ensureIndexes(const Deadline& ctx, mongo::Database& db, const StepDone& stepDone) {
  for (std::size_t step = 0; step < kIndexCatalogue.size(); ++step) {
    const IndexSpec& row = kIndexCatalogue[step];
    auto line = applyCatalogueRow(ctx, db, row);
    // Returning before stepDone keeps the failed step from being announced: if row 3 fails, the
    // callback has heard of 0, 1 and 2.
    if (!line.ok()) return stepFailed(row, line.takeError());
    stepDone(step, line.value());
  }
  return std::nullopt;
}
