// Standalone runner for the fuzz targets in builds without libFuzzer: feeds every file of the
// given folders (or the given files) to LLVMFuzzerTestOneInput once, so ctest replays the seed
// corpora and every crash input kept as a regression.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static int uno(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::string datos((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(datos.data()), datos.size());
  return 1;
}

int main(int argc, char** argv) {
  int n = 0;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path p(argv[i]);
    if (std::filesystem::is_directory(p)) {
      for (const auto& e : std::filesystem::recursive_directory_iterator(p))
        if (e.is_regular_file()) n += uno(e.path());
    } else {
      n += uno(p);
    }
  }
  std::printf("%d entradas reproducidas\n", n);
  return n > 0 ? 0 : 1;
}
