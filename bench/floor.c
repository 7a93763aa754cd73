/* The floor for bench/run: the least a program on the same driver must do
 * for the same effect. Connects to $DB_URI, sends the nine createIndexes to
 * TALVO in order, disconnects. No output; exit status 1 on any failure so
 * the benchmark can tell a broken run from a fast one.
 *
 * With --pooled it takes its client from a pool whose monitors poll, as
 * ensure-indexes does: the floor for a client that rides through a member
 * that is down or silent. */
#include <mongoc/mongoc.h>
#include <stdlib.h>
#include <string.h>

static const char *const targets[][2] = {
    {"product_fund", "FUND_ID"},        {"product_manual_fund", "FUND_ID"},
    {"product_bond", "BOND_ID"},        {"product_manual_bond", "BOND_ID"},
    {"product_etf", "FUND_ID"},         {"product_manual_etf", "FUND_ID"},
    {"product_equity", "FUND_ID"},      {"product_manual_equity", "FUND_ID"},
    {"company", "ID"},
};

int main(int argc, char **argv) {
  const char *uri = getenv("DB_URI");
  const int pooled = argc > 1 && strcmp(argv[1], "--pooled") == 0;
  int failed = 0;
  if (!uri) return 1;

  mongoc_init();
  mongoc_uri_t *parsed = mongoc_uri_new(uri);
  mongoc_client_pool_t *pool = NULL;
  mongoc_client_t *client = NULL;
  if (parsed && pooled) {
    mongoc_uri_set_option_as_utf8(parsed, MONGOC_URI_SERVERMONITORINGMODE, "poll");
    pool = mongoc_client_pool_new(parsed);
    client = pool ? mongoc_client_pool_pop(pool) : NULL;
  } else if (parsed) {
    client = mongoc_client_new_from_uri(parsed);
  }
  mongoc_uri_destroy(parsed);
  if (!client) {
    if (pool) mongoc_client_pool_destroy(pool);
    mongoc_cleanup();
    return 1;
  }
  for (size_t i = 0; i < sizeof targets / sizeof targets[0] && !failed; i++) {
    char name[64];
    bson_snprintf(name, sizeof name, "%s_1", targets[i][1]);
    bson_t *cmd = BCON_NEW("createIndexes", BCON_UTF8(targets[i][0]),
                           "indexes", "[", "{", "key", "{",
                           targets[i][1], BCON_INT32(1), "}",
                           "name", BCON_UTF8(name), "}", "]");
    bson_t reply;
    bson_error_t error;
    if (!mongoc_client_write_command_with_opts(client, "TALVO", cmd, NULL,
                                               &reply, &error))
      failed = 1;
    bson_destroy(&reply);
    bson_destroy(cmd);
  }
  if (pool) {
    mongoc_client_pool_push(pool, client);
    mongoc_client_pool_destroy(pool);
  } else {
    mongoc_client_destroy(client);
  }
  mongoc_cleanup();
  return failed;
}
