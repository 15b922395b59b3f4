// Writes a generated captured session: gen_session SEED MEGABYTES FILE [utf8] ("-" for
// stdout); with "utf8", its Shift-JIS text is UTF-8 text of the same kind.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "session_gen.h"

int main(int argc, char** argv) {
  const bool utf8 = argc == 5 && std::string(argv[4]) == "utf8";
  if (argc != 4 && !utf8) {
    std::fprintf(stderr, "usage: gen_session SEED MEGABYTES FILE [utf8]\n");
    return 2;
  }
  std::uint64_t seed = std::strtoull(argv[1], nullptr, 10);
  std::size_t total = static_cast<std::size_t>(std::strtod(argv[2], nullptr) * 1024 * 1024);
  std::FILE* f = std::string(argv[3]) == "-" ? stdout : std::fopen(argv[3], "wb");
  if (f == nullptr) {
    std::perror(argv[3]);
    return 1;
  }
  qor_bench::SessionGen gen(seed, utf8);
  std::string chunk;
  std::size_t written = 0;
  while (written < total) {
    chunk.clear();
    gen.fill(chunk, 1 << 20);
    std::size_t n = std::min(chunk.size(), total - written);
    if (std::fwrite(chunk.data(), 1, n, f) != n) {
      std::perror(argv[3]);
      return 1;
    }
    written += n;
  }
  return std::fclose(f) == 0 ? 0 : 1;
}
