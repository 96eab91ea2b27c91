// The start-up benchmark's yardstick: a C++ program, linked as kxmap is
// against the C++ library, that prints nothing.
#include <iostream>

int main() {
  std::cout << "";
  return 0;
}
