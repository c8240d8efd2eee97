/*
 * Turns one announcement into a CSV line and appends it to the history file. history_line joins a
 * local timestamp, the output, the seconds with two decimals, the result and the always-quoted
 * text. record_in_history opens the file for this one line, writes the header only when the file
 * is empty, and reports any failure on stderr without throwing.
 */
#include "history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace say {

namespace {

std::string csv_field(const std::string& value, bool always_quoted = false) {
    // A quote inside a field is doubled: a"b becomes "a""b".
    if (!always_quoted && value.find_first_of(",\"\r\n") == std::string::npos) return value;
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

// ISO 8601 with the offset written +hh:mm, as spreadsheets and date(1) read it.
std::string local_time_now() {
    const std::time_t now = std::time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char stamp[40];
    const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S%z", &local);
    // "+0100" is the last five characters.
    if (length < 5) return std::string(stamp, length);
    // A stamp ending in +0100 keeps all but its last two characters, then gets a colon and 00,
    // giving +01:00.
    return std::string(stamp, length - 2) + ':' + std::string(stamp + length - 2, 2);
}

// With a dot whatever the locale says, so that the column stays one number.
std::string seconds_text(double seconds) {
    char number[32];
    const auto [end, error] = std::to_chars(number, number + sizeof number, seconds, std::chars_format::fixed, 2);
    // to_chars fails only when the 32 characters do not hold the number, as with a huge value.
    return error == std::errc{} ? std::string(number, end) : "0.00";
}

// Loops over short writes and retries a write interrupted by a signal. On any other failure it
// returns false and leaves errno as the failed write set it.
bool write_all(int fd, const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = write(fd, bytes.data() + written, bytes.size() - written);
        if (count > 0) written += static_cast<std::size_t>(count);
        else if (errno != EINTR) return false;
    }
    return true;
}

}  // namespace

std::string history_line(const Announcement& announcement) {
    return local_time_now() + ',' + csv_field(announcement.output) + ',' + seconds_text(announcement.seconds) + ',' +
           csv_field(announcement.result) + ',' + csv_field(announcement.text, true) + '\n';
}

void record_in_history(const std::string& path, const Announcement& announcement) {
    if (path.empty()) return;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0644);
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        struct stat info {};
        // One write per line: O_APPEND keeps the lines of runs at the same moment whole.
        const std::string line = history_line(announcement);
        // Any empty file gets the header, whether it was just created or not.
        const bool is_new = fstat(fd, &info) == 0 && info.st_size == 0;
        if (!write_all(fd, is_new ? kHistoryHeader + line : line)) error = errno;
        // A close error is kept only when there was none before, so the first failure is the one
        // reported.
        if (close(fd) != 0 && error == 0) error = errno;
    }
    if (error != 0)
        std::fprintf(stderr, "say: cannot write the history %s: %s\n", path.c_str(), std::strerror(error));
}

}  // namespace say
