// Whole-run benchmark: generates containers with the test builder, runs brelk
// and the floor program side by side, alternating, and prints median wall
// times, their ratio and the peak resident memory of each, in two modes:
// over the pictures of the run before (each picture replaces one), and into
// an empty folder (the pictures are removed, untimed, before every run).
//   whole_run BRELK FLOOR MAKE_CONTAINER WORK_DIR [RUNS]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/process_runner.hpp"

namespace {

namespace fs = std::filesystem;

struct Timing {
  double seconds = 0;
  long peak_kib = 0;
};

// Runs `words` in `folder`; returns its wall time and peak resident memory.
Timing run(const std::vector<std::string>& words, const fs::path& folder) {
  const auto start = std::chrono::steady_clock::now();
  brelk::testing::ProcessSetup setup;
  setup.folder = folder;
  setup.output = "/dev/null";
  const int pid = brelk::testing::start_process(words, setup);
  if (pid < 0) {
    std::perror("start_process");
    std::exit(1);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", words[0].c_str());
    std::exit(1);
  }
  return {std::chrono::duration<double>(end - start).count(), usage.ru_maxrss};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void remove_pictures(const fs::path& folder) {
  std::vector<fs::path> pictures;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".bmp") pictures.push_back(entry.path());
  }
  for (const fs::path& picture : pictures) fs::remove(picture);
}

double mib(double bytes) {
  return bytes / 1048576;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: whole_run BRELK FLOOR MAKE_CONTAINER WORK_DIR [RUNS]\n");
    return 2;
  }
  const std::string brelk = fs::absolute(argv[1]);
  const std::string floor = fs::absolute(argv[2]);
  const std::string make_container = fs::absolute(argv[3]);
  const fs::path work = fs::absolute(argv[4]);
  const int runs = argc > 5 ? std::atoi(argv[5]) : 11;

  struct Case {
    const char* name;
    std::vector<std::string> make;
  };
  const Case cases[] = {
      {"small", {"bench-small"}},  // 100 frames of one 16 x 16 piece
      {"medium", {"bench", "1"}},  // 100 frames of 8 pieces, 256 x 256
      {"large", {"bench", "4"}},   // 100 frames of 32 pieces, 512 x 512 (every tenth 768 x 768)
      {"huge", {"bench", "16"}},   // 100 frames of 128 pieces, 1024 x 1024
  };
  struct Mode {
    const char* name;
    bool empty_folder;
  };
  const Mode modes[] = {{"over the pictures of the run before", false},
                        {"into an empty folder", true}};

  for (const Mode& mode : modes) {
    std::printf("-- %s --\n", mode.name);
    std::printf("%-7s %8s %9s %9s %9s %6s %9s %9s %9s\n", "case", "input", "bitmaps", "brelk ms",
                "floor ms", "ratio", "brelk RSS", "floor RSS", "bound");
    for (const Case& c : cases) {
      const fs::path folder = work / c.name;
      fs::remove_all(folder);
      fs::create_directories(folder);
      std::vector<std::string> make = {make_container, c.make[0], "c.cvt"};
      make.insert(make.end(), c.make.begin() + 1, c.make.end());
      run(make, folder);
      run({brelk, "c"}, folder);

      // The floor writes the same names and sizes.
      std::ofstream manifest(folder / "manifest");
      std::uintmax_t total = 0;
      std::uintmax_t largest = 0;
      for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".bmp") continue;
        manifest << entry.path().filename().string() << ' ' << entry.file_size() << '\n';
        total += entry.file_size();
        largest = std::max(largest, entry.file_size());
      }
      manifest.close();
      const std::uintmax_t input = fs::file_size(folder / "c.cvt");

      std::vector<double> brelk_times;
      std::vector<double> floor_times;
      long brelk_peak = 0;
      long floor_peak = 0;
      for (int i = 0; i < runs; ++i) {
        if (mode.empty_folder) remove_pictures(folder);
        const Timing b = run({brelk, "c"}, folder);
        if (mode.empty_folder) remove_pictures(folder);
        const Timing f = run({floor, "c.cvt", "manifest"}, folder);
        brelk_times.push_back(b.seconds);
        floor_times.push_back(f.seconds);
        brelk_peak = std::max(brelk_peak, b.peak_kib);
        floor_peak = std::max(floor_peak, f.peak_kib);
      }
      const double brelk_ms = median(brelk_times) * 1000;
      const double floor_ms = median(floor_times) * 1000;
      // Input, the one bitmap held at a time, and 8 MiB for the program
      // itself.
      const double bound = static_cast<double>(input + largest) + 8 * 1048576.0;
      std::printf("%-7s %7.2fM %8.2fM %9.2f %9.2f %6.3f %8.2fM %8.2fM %8.2fM\n", c.name,
                  mib(static_cast<double>(input)), mib(static_cast<double>(total)), brelk_ms,
                  floor_ms, brelk_ms / floor_ms, static_cast<double>(brelk_peak) / 1024,
                  static_cast<double>(floor_peak) / 1024, mib(bound));
      std::fflush(stdout);
    }
  }
  return 0;
}
