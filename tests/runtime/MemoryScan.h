#pragma once

#include <QByteArray>

// Counts the copies of a text in this process's writable private memory
// (heap, stacks, allocator arenas, the sanitizer's heap, writable data of the
// loaded libraries), as Latin-1 and as UTF-16. Only resident pages are read,
// so sparse reservations cost nothing. The text is given masked (each byte XOR
// key) so that the scan itself holds no copy of what it looks for. Returns -1
// when this process's memory cannot be read. When locations is given, it
// receives one line per copy found (address and mapping) for a failure message.
int countMaskedTextInMemory(const QByteArray &masked, quint8 key, QByteArray *locations = nullptr);
