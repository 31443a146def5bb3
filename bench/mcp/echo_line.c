/* The floor for start-up: a program that reads one JSON line and writes it
   back, with nothing else to do. */
#include <stdio.h>

int main(void) {
  char line[4096];
  if (fgets(line, sizeof line, stdin) == NULL) {
    return 1;
  }
  fputs(line, stdout);
  fflush(stdout);
  return 0;
}
