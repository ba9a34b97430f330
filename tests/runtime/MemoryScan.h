#pragma once

#include <QByteArray>

// Counts the copies of a text in this process's writable anonymous memory
// (heap, stacks, allocator arenas), as Latin-1 and as UTF-16. The text is
// given masked (each byte XOR key) so that the scan itself holds no copy of
// what it looks for.
int countMaskedTextInMemory(const QByteArray &masked, quint8 key);
