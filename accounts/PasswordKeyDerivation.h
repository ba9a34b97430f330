#pragma once

#include <QByteArray>
#include <QFuture>
#include <QJsonObject>
#include <QString>

#include "accounts/PasswordKdfChallenge.h"
#include "accounts/PasswordKdfParameters.h"

// The client key scheme: the launcher sends an argon2id key derived from the
// password instead of the password. These functions keep no state and are
// safe on any thread.

// The raw argon2id key (parameters.keyLength bytes), or an empty array when a
// bound fails (checked before the library is touched) or argon2 reports an
// error. The password's UTF-8 bytes are wiped after the hash call, and so is
// the output when the call failed.
QByteArray derivePasswordClientKey(const QString &password, const QByteArray &salt,
                                   const PasswordKdfParameters &parameters);

// Starts derivePasswordClientKey on a thread of its own with copies of the
// arguments; the derivation is expensive, so the GUI thread only ever waits
// for it through a QFutureWatcher. The future finishes without a result when
// no thread can be created.
QFuture<QByteArray> startPasswordClientKeyDerivation(const QString &password, const QByteArray &salt,
                                                     const PasswordKdfParameters &parameters);

// True with challenge filled when object is a valid password-parameters
// answer; false with challenge untouched otherwise.
bool parsePasswordKdfChallenge(const QJsonObject &object, PasswordKdfChallenge &challenge);

// The ClientKeyCredential object: "clientKey", "memoryKiB", "iterations",
// "parallelism", "kdfVersion", and "salt" (lower-case hex) only when salt is
// not empty. Callers add their own keys before sending it.
QJsonObject buildClientKeyCredential(const QString &clientKeyHex, const PasswordKdfChallenge &challenge,
                                     const QByteArray &salt);

// The bytes of an even-length hex text (either case) whose byte count lies
// within minimumBytes..maximumBytes, or an empty array.
QByteArray decodeHexBytes(const QString &text, int minimumBytes, int maximumBytes);

// Lower-case hex, two characters per byte, no separators.
QString toHexString(const QByteArray &bytes);

// 16 bytes from the system's cryptographically secure generator.
QByteArray generatePasswordSalt();

// Registration and password reset accept passwords of 8 to 20 UTF-8 bytes.
bool isPasswordLengthAllowed(const QString &password);

// Overwrites every byte with zero, then clears the array. A buffer shared
// with other QByteArray copies is wiped for all of them.
void wipeBytes(QByteArray &bytes);
