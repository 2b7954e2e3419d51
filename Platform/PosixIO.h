// Small helpers over POSIX file descriptors shared by the platform layer.
#pragma once

#include <cstddef>

// Writes every byte, retrying after interrupted or short writes; false when the writing fails.
bool WriteFully(int fd, const void* data, size_t size);
