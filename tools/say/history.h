// The history of announcements: one CSV line per text, for whoever has to find out later what
// was announced when.
#pragma once

#include <string>

namespace say {

struct Announcement {
    std::string output;  // the device, or the WAV file's path; empty when nothing came out
    double seconds = 0;  // the length of the sound
    std::string result;  // "ok", or what went wrong
    std::string text;
};

inline constexpr const char* kHistoryHeader = "time,output,seconds,result,text\n";

// "2026-12-11T19:05:42+01:00,default,2.41,ok,\"Text\"\n": local time with its offset, the text
// always quoted, any other field quoted when it needs it.
std::string history_line(const Announcement& announcement);

// Appends the line to the file (the header first when the file is new), opening and closing it
// for this line alone, so that the file can be moved away at any time. A failure costs one
// line on stderr and nothing else.
void record_in_history(const std::string& path, const Announcement& announcement);

}  // namespace say
