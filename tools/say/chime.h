// The sound played before each text: a WAV file of the plant's, or a short gong of our own.
#pragma once

#include "settings.h"

#include <cstdint>
#include <string>
#include <vector>

namespace say {

// Our two-tone gong, generated at the given rate.
std::vector<std::int16_t> builtin_chime(int sample_rate);

// The samples of a PCM WAV file (8 or 16 bits, any channel count and rate), mixed down to mono
// and resampled to sample_rate; throws Failure naming the file and what is wrong with it.
std::vector<std::int16_t> read_wav_chime(const std::string& path, int sample_rate);

// The chime of the settings at the volume of the speech, followed by the gap of silence; empty
// without a chime. A chime that cannot be used costs one line on stderr, not the speech.
std::vector<std::int16_t> chime_with_gap(const Settings& settings, int sample_rate);

}  // namespace say
