#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class SignatureVerifier;

// The launcher's own signed component inventory, which fixes the size and
// SHA-256 of the 32-bit bootstrapper ("components/Wickrest32.exe").
//
// Both functions set bootstrapperSize to -1 and clear bootstrapperSha256
// first; on failure error holds a translated text (context "RepairService")
// and the two values may hold what the rejected entry said.

// Reads the verified payload of the inventory envelope.
bool parseComponentInventory(const QByteArray &payload, qint64 &bootstrapperSize, QByteArray &bootstrapperSha256,
                             QString &error);

// Reads the envelope file at path, verifies it and reads its payload. In
// development mode a missing file is excused (true, with the digest left
// empty so that the bootstrapper stays unchecked); a present file must
// always verify. A file that cannot be opened because no file descriptor is
// to be had is neither missing nor excused: false, with *descriptorShortage
// (when given) set, which asks for no reinstallation.
bool readComponentInventory(const QString &path, const SignatureVerifier &verifier, bool developmentMode,
                            qint64 &bootstrapperSize, QByteArray &bootstrapperSha256, QString &error,
                            bool *descriptorShortage = nullptr);

inline constexpr int maximumInventoryComponents = 256;
