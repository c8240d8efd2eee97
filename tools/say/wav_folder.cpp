#include "wav_folder.h"

#include "failure.h"
#include "wav.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace say {

namespace {

// A hidden part file this old belongs to a run that was killed while writing it.
constexpr std::time_t kStalePartSeconds = 600;

[[noreturn]] void fail_writing(const std::string& what, const std::string& path, int error) {
    throw Failure{kExitWav, "cannot " + what + " " + path + ": " + std::strerror(error)};
}

void make_directories(const std::string& dir) {
    for (std::size_t end = dir.find('/', 1);; end = dir.find('/', end + 1)) {
        const std::string prefix = dir.substr(0, end);
        if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) fail_writing("create folder", prefix, errno);
        if (end == std::string::npos) break;
    }
}

// say-YYYYMMDD-HHMMSS-mmm-PID.wav: readable by people, and the PID keeps runs that start in
// the same millisecond apart.
std::string unique_wav_name() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    char name[96];
    std::snprintf(name, sizeof name, "say-%s-%03ld-%ld.wav", stamp, now.tv_nsec / 1000000,
                  static_cast<long>(getpid()));
    return name;
}

bool is_our_wav_name(const std::string& name) {
    return name.starts_with("say-") && name.ends_with(".wav");
}

bool is_our_part_name(const std::string& name) {
    return name.starts_with(".say-") && name.ends_with(".wav.part");
}

}  // namespace

// Keeps the folder bounded: of our finished WAV files only the newest `keep` stay (by time of
// writing, then name), and part files left by killed runs go. Other files are not touched, and
// a file another run removed first is no failure.
void prune_wav_folder(const std::string& dir, int keep) {
    DIR* folder = opendir(dir.c_str());
    if (folder == nullptr) return;
    struct Entry {
        timespec written;
        std::string name;
    };
    std::vector<Entry> wavs;
    const std::time_t now = std::time(nullptr);
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        const bool wav = is_our_wav_name(name);
        if (!wav && !is_our_part_name(name)) continue;
        struct stat info {};
        const std::string path = dir + "/" + name;
        if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (wav) wavs.push_back({info.st_mtim, name});
        else if (now - info.st_mtim.tv_sec > kStalePartSeconds) unlink(path.c_str());
    }
    closedir(folder);
    if (wavs.size() <= static_cast<std::size_t>(keep)) return;
    std::sort(wavs.begin(), wavs.end(), [](const Entry& a, const Entry& b) {
        if (a.written.tv_sec != b.written.tv_sec) return a.written.tv_sec < b.written.tv_sec;
        if (a.written.tv_nsec != b.written.tv_nsec) return a.written.tv_nsec < b.written.tv_nsec;
        return a.name < b.name;
    });
    for (std::size_t i = 0; i + static_cast<std::size_t>(keep) < wavs.size(); ++i)
        unlink((dir + "/" + wavs[i].name).c_str());
}

std::string wav_directory(const Settings& settings) {
    std::string dir = settings.wav_dir;
    if (dir.empty()) {
        const char* tmpdir = std::getenv("TMPDIR");
        dir = std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") + "/vocator-say";
    }
    // Only for a tidy path in the report: "/tmp//vocator-say" would work as well.
    while (dir.find("//") != std::string::npos) dir.erase(dir.find("//"), 1);
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

std::string write_wav_file(const std::string& dir, const std::vector<std::int16_t>& samples, int sample_rate) {
    make_directories(dir);
    const std::string name = unique_wav_name();
    const std::string path = dir + "/" + name;
    // Someone may be watching the folder: write under a hidden name and rename() the
    // finished file into place, so that a half-written WAV is never seen.
    const std::string temporary = dir + "/." + name + ".part";
    const std::vector<unsigned char> bytes =
        encode_wav(samples, static_cast<std::uint32_t>(sample_rate));

    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) fail_writing("create", temporary, errno);
    std::size_t written = 0;
    int error = 0;
    while (written < bytes.size() && error == 0) {
        const ssize_t count = write(fd, bytes.data() + written, bytes.size() - written);
        if (count > 0) written += static_cast<std::size_t>(count);
        else if (errno != EINTR) error = errno;
    }
    if (error == 0 && fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        unlink(temporary.c_str());
        fail_writing("write", path, error);
    }
    return path;
}

}  // namespace say
