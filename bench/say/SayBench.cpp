// Time from starting the speech program to the first sample in its WAV file and to its end, for
// a ten-word Czech text: our say beside espeak-ng -w, same voice and rate, runs alternating in
// one process so that both see the same machine. "First sample" is the moment the output file
// first holds more than its 44-byte header, found by polling its size every 100 us; our say
// writes its file whole (a watcher never sees half of it), so for us it comes at the end. The
// processor time (user and system, from wait4) is the figure a loaded machine disturbs least.
// Our say makes its WAV file durable (fsync) before it renames it into place, espeak-ng does
// not: (a2) runs ours with its WAV folder in memory (/dev/shm), where that costs nothing.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kText = "Vlak číslo dvanáct přijede na třetí kolej za pět minut";
constexpr const char* kVoice = "cs";
constexpr const char* kRate = "175";
constexpr int kRuns = 21;

struct Timing {
    double first_ms = 0, end_ms = 0, cpu_ms = 0;
};

// The first file under dir (hidden part files included) that holds sound data.
bool has_samples(const fs::path& dir) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir, error))
        if (entry.file_size(error) > 44) return true;
    return false;
}

std::optional<Timing> run(const std::vector<std::string>& argv, const fs::path& out_dir) {
    fs::remove_all(out_dir);
    fs::create_directories(out_dir);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    const Clock::time_point start = Clock::now();
    pid_t pid = -1;
    const int error = posix_spawn(&pid, args[0], &files, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (error != 0) return std::nullopt;
    std::optional<Clock::time_point> first;
    int status = 0;
    rusage usage{};
    for (;;) {
        if (!first && has_samples(out_dir)) first = Clock::now();
        if (wait4(pid, &status, WNOHANG, &usage) == pid) break;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    const Clock::time_point end = Clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !has_samples(out_dir)) return std::nullopt;
    const auto ms = [&](Clock::time_point at) { return std::chrono::duration<double, std::milli>(at - start).count(); };
    const auto cpu_ms = [](const timeval& time) { return double(time.tv_sec) * 1000 + double(time.tv_usec) / 1000; };
    return Timing{ms(first.value_or(end)), ms(end), cpu_ms(usage.ru_utime) + cpu_ms(usage.ru_stime)};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string espeak_ng_path() {
    for (const char* candidate : {"/usr/bin/espeak-ng", "/usr/local/bin/espeak-ng"})
        if (access(candidate, X_OK) == 0) return candidate;
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    const std::string say = argc > 1 ? argv[1] : SAY_EXECUTABLE;
    const std::string espeak = espeak_ng_path();
    if (espeak.empty()) {
        std::fputs("espeak-ng not found (package espeak-ng)\n", stderr);
        return 1;
    }
    const fs::path work = fs::temp_directory_path() / ("vocator-bench-say-" + std::to_string(getpid()));
    // Our say as a plant runs it: its history on, no say.ini of the build folder's.
    setenv("SAY_HISTORY", (work / "announcements.csv").c_str(), 1);
    unsetenv("SAY_INI");
    setenv("LC_ALL", "C.UTF-8", 1);

    const std::vector<std::string> ours = {say, "--wav", "--wav-dir=" + (work / "ours").string(),
                                           std::string("--voice=") + kVoice, std::string("--rate=") + kRate, kText};
    std::vector<std::string> ours_in_memory = ours;
    const fs::path memory = fs::path("/dev/shm") / ("vocator-bench-say-" + std::to_string(getpid()));
    ours_in_memory[2] = "--wav-dir=" + memory.string();
    const std::vector<std::string> theirs = {espeak, "-v", kVoice, "-s", kRate, "-w", (work / "theirs" / "out.wav").string(), kText};
    std::vector<double> ours_first, ours_end, ours_cpu, memory_first, memory_end, memory_cpu, theirs_first, theirs_end,
        theirs_cpu;
    for (int i = 0; i < kRuns + 1; ++i) {
        const std::optional<Timing> a = run(ours, work / "ours");
        const std::optional<Timing> a2 = run(ours_in_memory, memory);
        const std::optional<Timing> b = run(theirs, work / "theirs");
        if (!a || !a2 || !b) {
            std::fprintf(stderr, "a run failed: %s\n", !b ? espeak.c_str() : say.c_str());
            fs::remove_all(work);
            fs::remove_all(memory);
            return 1;
        }
        if (i == 0) continue;  // warms the page cache for both
        ours_first.push_back(a->first_ms), ours_end.push_back(a->end_ms), ours_cpu.push_back(a->cpu_ms);
        memory_first.push_back(a2->first_ms), memory_end.push_back(a2->end_ms), memory_cpu.push_back(a2->cpu_ms);
        theirs_first.push_back(b->first_ms), theirs_end.push_back(b->end_ms), theirs_cpu.push_back(b->cpu_ms);
    }
    fs::remove_all(work);
    fs::remove_all(memory);
    std::printf("say into a WAV file, \"%s\", voice %s, %s wpm, medians of %d runs\n", kText, kVoice, kRate, kRuns);
    std::printf("%-22s %14s %10s %14s\n", "", "first sample", "end", "processor");
    std::printf("%-22s %11.1f ms %7.1f ms %11.1f ms\n", "(a) our say --wav", median(ours_first), median(ours_end),
                median(ours_cpu));
    std::printf("%-22s %11.1f ms %7.1f ms %11.1f ms\n", "(a2) the same, /dev/shm", median(memory_first),
                median(memory_end), median(memory_cpu));
    std::printf("%-22s %11.1f ms %7.1f ms %11.1f ms\n", "(b) espeak-ng -w", median(theirs_first), median(theirs_end),
                median(theirs_cpu));
    std::printf("%-22s %14.2f %10.2f %14.2f\n", "(a)/(b)", median(ours_first) / median(theirs_first),
                median(ours_end) / median(theirs_end), median(ours_cpu) / median(theirs_cpu));
    std::printf("%-22s %14.2f %10.2f %14.2f\n", "(a2)/(b)", median(memory_first) / median(theirs_first),
                median(memory_end) / median(theirs_end), median(memory_cpu) / median(theirs_cpu));
    return 0;
}
