// How say reports a failure: main() prints "say: <message>" and exits with the status.
#pragma once

#include <string>

namespace say {

inline constexpr int kExitUsage = 2;
inline constexpr int kExitSpeech = 3;
inline constexpr int kExitWav = 4;

struct Failure {
    int status;
    std::string message;
};

}  // namespace say
