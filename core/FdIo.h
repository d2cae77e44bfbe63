#pragma once
// Whole writes on file descriptors: write(2) may take fewer bytes than asked or be interrupted by
// a signal, so every writer goes through one loop. Async-signal-safe (the crash report uses it).

#include <cstddef>
#include <cstdint>

// Writes all n bytes. False with errno set on failure (EIO when the system took no byte).
[[nodiscard]] bool WriteFully(int fd, const void* pData, size_t n);
// The same at the file offset pos, with pwrite(2); the descriptor's own offset stays.
[[nodiscard]] bool WriteFullyAt(int fd, const void* pData, size_t n, uint64_t pos);
