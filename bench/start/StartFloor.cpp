// The floor of a start: a program that prints one line and ends, linked with exactly the shared
// libraries `quorvex` needs (NeededLibraries.cmake), so that loading them is all it costs.

#include <cstdio>

int main() {
  std::puts("{\"type\":\"load\"}");
  return 0;
}
