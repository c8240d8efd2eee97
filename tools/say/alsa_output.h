// Playing our own samples on a named ALSA device, and listing the devices there are.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace say {

// How long a device that another program holds is tried again before we give up on it.
inline constexpr int kBusyRetryMs = 3000;

// Plays 16-bit mono samples on the device and waits until they are heard. Returns "" when they
// were played, else ALSA's own words for what failed (snd_strerror).
std::string play_on_alsa_device(const std::string& device, std::span<const std::int16_t> samples, int sample_rate);

// The playback devices as ALSA names them (what `aplay -L` shows): the name, then its
// description indented. False, with a line on stderr, when ALSA cannot list them.
bool print_alsa_devices(std::FILE* out);

}  // namespace say
