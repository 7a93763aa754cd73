// Writes the index catalogue as the tool holds it, one row per line of
// tab-separated fields (step, collection, key field, index name), to the
// file it is given: what the end-to-end tests count and name.
#include <cstdio>

#include "core/catalogue.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: catalogue_rows FILE\n");
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  for (const IndexSpec& row : kIndexCatalogue) {
    std::fprintf(out, "%.*s\t%.*s\t%.*s\t%.*s\n", static_cast<int>(row.step.size()),
                 row.step.data(), static_cast<int>(row.collection.size()), row.collection.data(),
                 static_cast<int>(row.keyField.size()), row.keyField.data(),
                 static_cast<int>(row.indexName.size()), row.indexName.data());
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
