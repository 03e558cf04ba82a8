#include <iostream>
#include <string_view>
#include <vector>

#include "app/entry.hpp"

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return kestrova::app::run(args, std::cout, std::cerr);
}
