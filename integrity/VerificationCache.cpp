#include "integrity/VerificationCache.h"

#include "core/LocalPath.h"
#include "integrity/GameManifest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

QString installationKey(const QString &installationRoot)
{
    const QString normalized = LocalPath::absolute(installationRoot).toCaseFolded();
    const QByteArray digest = QCryptographicHash::hash(normalized.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex().left(16));
}

bool readEntry(const QJsonObject &object, QString &path, VerificationCacheEntry &entry)
{
    path = object.value("path"_L1).toString();
    entry.identity.size = object.value("size"_L1).toInteger(-1);
    bool lastWriteOk = false;
    bool changeOk = false;
    bool volumeOk = false;
    entry.identity.lastWriteTime = object.value("lastWriteTime"_L1).toString().toLongLong(&lastWriteOk, 10);
    entry.identity.changeTime = object.value("changeTime"_L1).toString().toLongLong(&changeOk, 10);
    entry.identity.volumeSerialNumber = object.value("volumeSerialNumber"_L1).toString().toULongLong(&volumeOk, 10);
    entry.identity.fileId = QByteArray::fromHex(object.value("fileId"_L1).toString().toLatin1());
    entry.sha256 = QByteArray::fromHex(object.value("sha256"_L1).toString().toLatin1());
    return !path.isEmpty() && entry.identity.size >= 0 && lastWriteOk && changeOk && volumeOk
        && entry.identity.fileId.size() == 16 && entry.sha256.size() == 32;
}

} // namespace

QString verificationCachePath(const QString &gameId, const QString &installationRoot)
{
    const QDir dataFolder(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
    return dataFolder.absoluteFilePath(u"verification/%1-%2.json"_s.arg(gameId, installationKey(installationRoot)));
}

namespace {

// Reads the layout saveVerificationCache writes, straight from the bytes:
// compact, the members in that order, ASCII paths without escapes, plain
// decimal numbers. Anything else declines, and QJsonDocument decides.
class QuickCacheReader
{
public:
    // All of the bytes at once.
    explicit QuickCacheReader(QByteArrayView bytes)
        : m_at(bytes.data())
        , m_end(bytes.data() + bytes.size())
    {
    }

    // The bytes as source hands them out, through a window of pieceBytes
    // that grows only for an entry longer than it.
    QuickCacheReader(const VerificationCacheSource &source, qsizetype pieceBytes)
        : m_source(&source)
        , m_window(qMax<qsizetype>(pieceBytes, 1), Qt::Uninitialized)
    {
        m_at = m_end = m_window.constData();
    }

    std::optional<VerificationCache> read()
    {
        if (!fill() || !literal("{\"files\":["))
            return std::nullopt;
        VerificationCache cache;
        // One entry takes a little over 250 bytes; growing the table as it
        // fills would rehash it several times.
        cache.reserve(std::min<qsizetype>((m_end - m_at) / 250 + 1, maximumVerificationCacheEntries));
        int entries = 0;
        if (!literal("]")) {
            do {
                QString path;
                VerificationCacheEntry entry;
                if (++entries > maximumVerificationCacheEntries || !fill() || !readEntry(path, entry))
                    return std::nullopt;
                insertVerificationCacheEntry(cache, path, entry);
            } while (literal(","));
            if (!literal("]"))
                return std::nullopt;
        }
        // The window now holds the rest of the source, or bytes past the
        // end of the document.
        if (!fill() || !literal(",\"schemaVersion\":1}") || m_at != m_end)
            return std::nullopt;
        return cache;
    }

private:
    // Makes the window hold the rest of the next entry, up to its closing
    // "\"}" and the byte after it, or everything up to the end of the
    // source. Every entry is then parsed whole from the window, and a
    // number never ends where only a piece does. False when a read fails.
    bool fill()
    {
        while (m_source && !m_exhausted) {
            const QByteArrayView window(m_at, m_end - m_at);
            const qsizetype close = window.indexOf("\"}");
            if (close >= 0 && close + 2 < window.size())
                return true;
            if (!readMore())
                return false;
        }
        return true;
    }

    // What is left of the window moves to its front and more bytes follow.
    bool readMore()
    {
        const qsizetype left = m_end - m_at;
        std::memmove(m_window.data(), m_at, std::size_t(left));
        if (left == m_window.size())
            m_window.resize(2 * m_window.size());
        char *const base = m_window.data();
        const qint64 count = (*m_source)(base + left, m_window.size() - left);
        if (count < 0)
            return false;
        m_exhausted = count == 0;
        m_at = base;
        m_end = base + left + count;
        return true;
    }

    bool readEntry(QString &path, VerificationCacheEntry &entry)
    {
        FileIdentity &identity = entry.identity;
        return literal("{\"changeTime\":\"") && signedDecimal(identity.changeTime) && literal("\",\"fileId\":\"")
            && hex(16, identity.fileId) && literal("\",\"lastWriteTime\":\"")
            && signedDecimal(identity.lastWriteTime) && literal("\",\"path\":\"") && plainString(path)
            && literal(",\"sha256\":\"") && hex(32, entry.sha256) && literal("\",\"size\":")
            && jsonSize(identity.size) && literal(",\"volumeSerialNumber\":\"")
            && unsignedDecimal(identity.volumeSerialNumber) && literal("\"}");
    }

    template<qsizetype N>
    bool literal(const char (&text)[N])
    {
        constexpr qsizetype length = N - 1;
        if (m_end - m_at < length || std::memcmp(m_at, text, std::size_t(length)) != 0)
            return false;
        m_at += length;
        return true;
    }

    // Decimal digits with an optional minus, within qint64.
    bool signedDecimal(qint64 &value)
    {
        const bool negative = m_at != m_end && *m_at == '-';
        if (negative)
            ++m_at;
        quint64 magnitude = 0;
        if (!digits(20, magnitude) || magnitude > quint64(std::numeric_limits<qint64>::max()))
            return false;
        value = negative ? -qint64(magnitude) : qint64(magnitude);
        return true;
    }

    bool unsignedDecimal(quint64 &value) { return digits(20, value); }

    // A JSON number that is a whole, exactly representable size: no sign,
    // no leading zero, at most 15 digits.
    bool jsonSize(qint64 &value)
    {
        if (m_at != m_end && *m_at == '0' && m_end - m_at > 1 && isDigit(m_at[1]))
            return false;
        quint64 magnitude = 0;
        if (!digits(15, magnitude))
            return false;
        value = qint64(magnitude);
        return true;
    }

    // At most `most` digits whose value fits in 64 bits.
    bool digits(int most, quint64 &value)
    {
        const char *start = m_at;
        value = 0;
        while (m_at != m_end && isDigit(*m_at) && m_at - start < most) {
            if (__builtin_mul_overflow(value, 10u, &value)
                || __builtin_add_overflow(value, quint64(*m_at - '0'), &value))
                return false;
            ++m_at;
        }
        return m_at != start && (m_at == m_end || !isDigit(*m_at));
    }

    bool hex(qsizetype bytes, QByteArray &value)
    {
        if (m_end - m_at < 2 * bytes)
            return false;
        value.resize(bytes);
        for (qsizetype i = 0; i < bytes; ++i) {
            const int high = hexValue(m_at[2 * i]);
            const int low = hexValue(m_at[2 * i + 1]);
            if (high < 0 || low < 0)
                return false;
            value[i] = char(high << 4 | low);
        }
        m_at += 2 * bytes;
        return true;
    }

    // The rest of a string whose opening quote was read, when it is
    // printable ASCII without escapes; the closing quote is consumed.
    bool plainString(QString &value)
    {
        const char *start = m_at;
        while (m_at != m_end && *m_at != '"') {
            const auto byte = static_cast<unsigned char>(*m_at);
            if (byte < 0x20 || byte >= 0x80 || byte == '\\')
                return false;
            ++m_at;
        }
        if (m_at == m_end || m_at == start)
            return false;
        value = QString::fromLatin1(start, m_at - start);
        ++m_at;
        return true;
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // Through a table: digits and letters come in no order a branch could
    // learn, and a cache holds 96 of them in every entry.
    static int hexValue(char c)
    {
        static constexpr auto values = [] {
            std::array<qint8, 256> table{};
            for (int i = 0; i < 256; ++i) {
                if (i >= '0' && i <= '9')
                    table[std::size_t(i)] = qint8(i - '0');
                else if (i >= 'a' && i <= 'f')
                    table[std::size_t(i)] = qint8(i - 'a' + 10);
                else if (i >= 'A' && i <= 'F')
                    table[std::size_t(i)] = qint8(i - 'A' + 10);
                else
                    table[std::size_t(i)] = -1;
            }
            return table;
        }();
        return values[static_cast<unsigned char>(c)];
    }

    const char *m_at;
    const char *m_end;
    const VerificationCacheSource *m_source = nullptr;
    QByteArray m_window;
    bool m_exhausted = false;
};

template<qsizetype N>
void appendLiteral(QByteArray &out, const char (&text)[N])
{
    out.append(text, N - 1);
}

template<typename Integer>
void appendDecimal(QByteArray &out, Integer value)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end - digits);
}

// Through one append: QByteArray's own appends of single characters cost
// far more than the characters.
void appendHex(QByteArray &out, const QByteArray &bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    const qsizetype at = out.size();
    out.resize(at + 2 * bytes.size());
    char *target = out.data() + at;
    for (const char byte : bytes) {
        *target++ = digits[(byte >> 4) & 0xf];
        *target++ = digits[byte & 0xf];
    }
}

// A JSON string as QJsonDocument writes one.
void appendJsonString(QByteArray &out, const QString &text)
{
    // Plain ASCII, the usual path, goes in as it is.
    if (std::all_of(text.cbegin(), text.cend(), [](QChar c) {
            return c.unicode() >= 0x20 && c.unicode() < 0x80 && c != u'"' && c != u'\\';
        })) {
        out += '"';
        const qsizetype at = out.size();
        out.resize(at + text.size());
        char *target = out.data() + at;
        for (const QChar c : text)
            *target++ = char(c.unicode());
        out += '"';
        return;
    }
    out += '"';
    for (const char c : text.toUtf8()) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                static constexpr char digits[] = "0123456789abcdef";
                out += "\\u00";
                out += digits[(c >> 4) & 0xf];
                out += digits[c & 0xf];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// One entry in the layout QJsonDocument gives in compact form, members
// sorted by name, written directly: for a large installation building the
// JSON objects first cost more than the check of an unchanged file.
void appendEntry(QByteArray &out, const QString &key, const VerificationCacheEntry &entry)
{
    const FileIdentity &identity = entry.identity;
    appendLiteral(out, "{\"changeTime\":\"");
    appendDecimal(out, identity.changeTime);
    appendLiteral(out, "\",\"fileId\":\"");
    appendHex(out, identity.fileId);
    appendLiteral(out, "\",\"lastWriteTime\":\"");
    appendDecimal(out, identity.lastWriteTime);
    appendLiteral(out, "\",\"path\":");
    appendJsonString(out, key);
    appendLiteral(out, ",\"sha256\":\"");
    appendHex(out, entry.sha256);
    appendLiteral(out, "\",\"size\":");
    appendDecimal(out, identity.size);
    appendLiteral(out, ",\"volumeSerialNumber\":\"");
    appendDecimal(out, identity.volumeSerialNumber);
    appendLiteral(out, "\"}");
}

// The whole document: forEachEntry calls its argument with each key and
// entry, and returns whether it gave them all; drain is called whenever out
// holds at least drainBytes, and at the end, and may take the bytes out.
// False, without the document's end, when the entries were incomplete.
template<typename ForEachEntry, typename Drain>
bool writeCacheDocument(ForEachEntry forEachEntry, QByteArray &out, qsizetype drainBytes, Drain drain)
{
    appendLiteral(out, "{\"files\":[");
    bool first = true;
    const bool complete = forEachEntry([&](const QString &key, const VerificationCacheEntry &entry) {
        if (!first)
            appendLiteral(out, ",");
        first = false;
        appendEntry(out, key, entry);
        if (out.size() >= drainBytes)
            drain();
    });
    if (!complete)
        return false;
    appendLiteral(out, "],\"schemaVersion\":1}");
    drain();
    return true;
}

// Written through QSaveFile in pieces: the document of a large installation
// never stands in memory whole, and the piece buffer, used over and over,
// stays in the processor's cache.
template<typename ForEachEntry>
bool writeCacheFile(ForEachEntry forEachEntry, const QString &path)
{
    constexpr qsizetype pieceBytes = 65536;
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray piece;
    piece.reserve(pieceBytes + 1024);
    bool written = true;
    const bool complete = writeCacheDocument(forEachEntry, piece, pieceBytes, [&] {
        written = written && file.write(piece) == piece.size();
        // Keeps the allocation for the next piece.
        piece.truncate(0);
    });
    if (!complete || !written) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

auto entriesOf(const VerificationCache &cache)
{
    return [&cache](auto &&take) {
        for (auto it = cache.cbegin(); it != cache.cend(); ++it)
            take(it.key(), it.value());
        return true;
    };
}

} // namespace

std::optional<VerificationCache> readVerificationCacheQuickly(QByteArrayView bytes)
{
    return QuickCacheReader(bytes).read();
}

std::optional<VerificationCache> readVerificationCacheQuickly(const VerificationCacheSource &source,
                                                              qsizetype pieceBytes)
{
    return QuickCacheReader(source, pieceBytes).read();
}

VerificationCache readVerificationCache(const QByteArray &bytes)
{
    if (std::optional<VerificationCache> quick = readVerificationCacheQuickly(bytes))
        return std::move(*quick);
    return readVerificationCacheDocument(bytes);
}

VerificationCache readVerificationCacheDocument(const QByteArray &bytes)
{
    const QJsonObject root = QJsonDocument::fromJson(bytes).object();
    const QJsonArray files = root.value("files"_L1).toArray();
    if (root.value("schemaVersion"_L1).toInt(0) != 1 || files.size() > maximumVerificationCacheEntries)
        return {};

    VerificationCache cache;
    cache.reserve(files.size());
    for (const QJsonValue &value : files) {
        QString entryPath;
        VerificationCacheEntry entry;
        if (!readEntry(value.toObject(), entryPath, entry))
            return {};
        insertVerificationCacheEntry(cache, entryPath, entry);
    }
    return cache;
}

QByteArray verificationCacheDocument(const VerificationCache &cache)
{
    QByteArray bytes;
    bytes.reserve(32 + cache.size() * 320);
    writeCacheDocument(entriesOf(cache), bytes, std::numeric_limits<qsizetype>::max(), [] {});
    return bytes;
}

VerificationCache loadVerificationCache(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {};
    // The file may grow between the size check and the reads; they are
    // bounded on their own.
    if (file.size() > maximumVerificationCacheBytes)
        return {};
    // The layout the launcher writes is read in pieces through one small
    // window: a whole large cache read into fresh memory first cost more
    // than its reading (every page of it written for the first time).
    constexpr qsizetype pieceBytes = 65536;
    qint64 total = 0;
    const VerificationCacheSource source = [&](char *to, qint64 room) {
        const qint64 count = file.read(to, qMin(room, maximumVerificationCacheBytes + 1 - total));
        total += qMax<qint64>(count, 0);
        return count;
    };
    std::optional<VerificationCache> quick = readVerificationCacheQuickly(source, pieceBytes);
    if (total > maximumVerificationCacheBytes)
        return {};
    if (quick)
        return std::move(*quick);
    // Any other form goes to the full reading, whole.
    if (!file.seek(0))
        return {};
    const QByteArray bytes = file.read(maximumVerificationCacheBytes + 1);
    if (bytes.size() > maximumVerificationCacheBytes)
        return {};
    return readVerificationCacheDocument(bytes);
}

bool saveVerificationCache(const VerificationCache &cache, const QString &path)
{
    return writeCacheFile(entriesOf(cache), path);
}

bool saveVerificationCache(const std::function<bool(const VerificationCacheVisitor &)> &forEachEntry,
                           const QString &path)
{
    return writeCacheFile(
        [&forEachEntry](auto &&take) {
            return forEachEntry([&take](const QString &path, const VerificationCacheEntry &entry) {
                take(path.toCaseFolded(), entry);
            });
        },
        path);
}

const VerificationCacheEntry *findVerificationCacheEntry(const VerificationCache &cache, const GameManifestFile &file)
{
    if (cache.isEmpty())
        return nullptr;
    const auto it = cache.constFind(file.path.toCaseFolded());
    return it == cache.cend() ? nullptr : &it.value();
}

void insertVerificationCacheEntry(VerificationCache &cache, const QString &path, const VerificationCacheEntry &entry)
{
    cache.insert(path.toCaseFolded(), entry);
}
