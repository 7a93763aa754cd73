/* Baseline for bench/startup: a program with no driver that only opens the
 * TCP connection named by DB_URI (mongodb://127.0.0.1:PORT/...). Its time to
 * first connect is what spawning a process costs before any driver work. */
#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(void) {
  const char *uri = getenv("DB_URI");
  const char *colon = uri ? strrchr(uri, ':') : NULL;
  if (!colon) return 1;
  struct sockaddr_in addr = {.sin_family = AF_INET,
                             .sin_port = htons((unsigned short)atoi(colon + 1))};
  inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int rc = connect(fd, (struct sockaddr *)&addr, sizeof addr);
  close(fd);
  return rc == 0 ? 0 : 1;
}
