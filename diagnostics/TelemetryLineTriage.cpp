#include "diagnostics/TelemetryLineTriage.h"

#include <QJsonObject>
#include <QLatin1StringView>
#include <QtGlobal>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <new>
#include <span>
#include <type_traits>
#include <string>
#include <string_view>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

using namespace Qt::StringLiterals;

namespace {

// One top-level member of a line as written.
struct Member
{
    enum class Kind { String, Number, Other };

    std::string_view key;
    // String: the contents between the quotes; Number: as written.
    std::string_view text;
    Kind kind = Kind::Other;
    // A string with a backslash, or a number that is not a whole number of
    // at most 15 digits (or is a negative zero): its value is left to Qt.
    bool unsure = false;
};

constexpr int maximumMembers = 64;

// The white space JSON allows between tokens.
constexpr std::array<bool, 256> jsonSpace = [] {
    std::array<bool, 256> table{};
    table[' '] = table['\t'] = table['\n'] = table['\r'] = true;
    return table;
}();

// Printable ASCII other than the quote and the backslash.
constexpr std::array<bool, 256> plainStringByte = [] {
    std::array<bool, 256> table{};
    for (int c = 0x20; c < 0x7f; ++c)
        table[size_t(c)] = c != '"' && c != '\\';
    return table;
}();

// A syntax check of a JSON object line, stricter than QJsonDocument's
// (whatever passes here, Qt accepts too), noting the top-level members.
class LineScan
{
public:
    LineScan(const char *begin, const char *end)
        : m_position(begin)
        , m_end(end)
    {
    }

    bool read()
    {
        if (!members(0, true))
            return false;
        whitespace();
        return m_position == m_end;
    }

    const Member *begin() const { return std::launder(reinterpret_cast<const Member *>(m_storage)); }
    const Member *end() const { return begin() + m_count; }

private:
    static constexpr int maximumDepth = 32;
    static constexpr qsizetype maximumNumberLength = 20;
    static constexpr qsizetype maximumExactDigits = 15;

    void whitespace()
    {
        // Tokens mostly follow each other without white space, and every
        // white space byte is at most a space.
        while (m_position != m_end && static_cast<unsigned char>(*m_position) <= ' '
               && jsonSpace[static_cast<unsigned char>(*m_position)])
            ++m_position;
    }

    bool take(char c)
    {
        whitespace();
        if (m_position == m_end || *m_position != c)
            return false;
        ++m_position;
        return true;
    }

    // Passes over plain string bytes sixteen at a time while the line has
    // that many left; the byte loop after it does the rest.
    void skipPlainStringBytes()
    {
#ifdef __SSE2__
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i space = _mm_set1_epi8(0x20);
        const __m128i erase = _mm_set1_epi8(0x7f);
        while (m_end - m_position >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(m_position));
            // Signed: the bytes from 0x80 up are below 0x20 too.
            const __m128i special =
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                             _mm_or_si128(_mm_cmplt_epi8(bytes, space), _mm_cmpeq_epi8(bytes, erase)));
            const int mask = _mm_movemask_epi8(special);
            if (mask != 0) {
                m_position += __builtin_ctz(unsigned(mask));
                return;
            }
            m_position += 16;
        }
#endif
    }

    // A string of printable ASCII with the simple escapes ("\u" is left to
    // Qt); escaped tells whether it held a backslash.
    bool string(std::string_view &text, bool &escaped)
    {
        if (!take('"'))
            return false;
        const char *start = m_position;
        escaped = false;
        for (;;) {
            skipPlainStringBytes();
            while (m_position != m_end && plainStringByte[static_cast<unsigned char>(*m_position)])
                ++m_position;
            if (m_position == m_end)
                return false;
            const char c = *m_position;
            if (c == '"') {
                text = std::string_view(start, size_t(m_position - start));
                ++m_position;
                return true;
            }
            if (c != '\\')
                return false;
            escaped = true;
            if (++m_position == m_end || *m_position == '\0' || !std::strchr("\"\\/bfnrt", *m_position))
                return false;
            ++m_position;
        }
    }

    bool number(bool &exact)
    {
        const char *start = m_position;
        const bool negative = m_position != m_end && *m_position == '-';
        if (negative)
            ++m_position;
        if (m_position == m_end || *m_position < '0' || *m_position > '9')
            return false;
        const char *digits = m_position;
        if (*m_position == '0')
            ++m_position;
        else
            while (m_position != m_end && *m_position >= '0' && *m_position <= '9')
                ++m_position;
        const qsizetype digitCount = m_position - digits;
        exact = digitCount <= maximumExactDigits && !(negative && *digits == '0');
        if (m_position != m_end && *m_position == '.') {
            exact = false;
            ++m_position;
            if (m_position == m_end || *m_position < '0' || *m_position > '9')
                return false;
            while (m_position != m_end && *m_position >= '0' && *m_position <= '9')
                ++m_position;
        }
        return m_position - start <= maximumNumberLength;
    }

    bool literal(std::string_view word)
    {
        if (size_t(m_end - m_position) < word.size() || std::string_view(m_position, word.size()) != word)
            return false;
        m_position += word.size();
        return true;
    }

    bool value(int depth, Member *member)
    {
        whitespace();
        if (m_position == m_end || depth > maximumDepth)
            return false;
        const char *start = m_position;
        switch (*m_position) {
        case '"': {
            std::string_view text;
            bool escaped = false;
            if (!string(text, escaped))
                return false;
            if (member) {
                member->kind = Member::Kind::String;
                member->text = text;
                member->unsure = escaped;
            }
            return true;
        }
        case '{':
            return members(depth + 1, false);
        case '[':
            ++m_position;
            if (take(']'))
                return true;
            do {
                if (!value(depth + 1, nullptr))
                    return false;
            } while (take(','));
            return take(']');
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default: {
            bool exact = false;
            if (!number(exact))
                return false;
            if (member) {
                member->kind = Member::Kind::Number;
                member->text = std::string_view(start, size_t(m_position - start));
                member->unsure = !exact;
            }
            return true;
        }
        }
    }

    bool members(int depth, bool top)
    {
        if (!take('{'))
            return false;
        if (take('}'))
            return true;
        do {
            std::string_view key;
            bool keyEscaped = false;
            if (!string(key, keyEscaped) || keyEscaped || !take(':'))
                return false;
            Member *member = nullptr;
            if (top) {
                if (m_count == maximumMembers)
                    return false;
                // Built in place as found: a line sets up only its own
                // members, not all the places it might have used.
                member = new (m_storage + sizeof(Member) * size_t(m_count++)) Member;
                member->key = key;
            }
            if (!value(depth, member))
                return false;
        } while (take(','));
        return take('}');
    }

    const char *m_position;
    const char *m_end;
    static_assert(std::is_trivially_destructible_v<Member>);
    alignas(Member) unsigned char m_storage[sizeof(Member) * maximumMembers];
    int m_count = 0;
};

// The keys this reading looks at. Whitelisted keys are numbered after these,
// in the whitelist's order.
enum Key : int {
    Severity,
    Event,
    SdkVersion,
    BuildId,
    Timestamp,
    NativeError,
    PeakWorkingSetBytes,
    WorkingSetBytes,
    PrivateBytes,
    PagefileBytes,
    LiveAllocations,
    LiveBytes,
    LiveSdkAllocations,
    LiveSdkBytes,
    DuplicateFrees,
    OverlappingAllocations,
    StaleTokenChecks,
    DroppedAllocationEvents,
    FirstWhitelisted
};

constexpr std::string_view namedKeys[FirstWhitelisted] = {
    "severity",          "event",
    "sdk_version",       "build_id",
    "timestamp",         "native_error",
    "peak_working_set_bytes", "working_set_bytes",
    "private_bytes",     "pagefile_bytes",
    "live_allocations",  "live_bytes",
    "live_sdk_allocations", "live_sdk_bytes",
    "duplicate_frees",   "overlapping_allocations",
    "stale_token_checks", "dropped_allocation_events",
};

// Keys are short: compared here, eight bytes at a time, rather than through
// a call to memcmp for each.
bool sameBytes(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    size_t i = 0;
    for (; i + 8 <= a.size(); i += 8) {
        quint64 x;
        quint64 y;
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x != y)
            return false;
    }
    for (; i < a.size(); ++i) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

// The number of each key looked at. A QHash of byte views ran every member
// of every reported line through qHashBits' AES hash, which took nearly a
// third of the scan's time; the keys are few and short, so an open table
// indexed by their length and three of their bytes finds one in a probe or
// two, and any other key at the first empty slot.
class KeyNumbers
{
public:
    KeyNumbers()
    {
        for (int i = 0; i < FirstWhitelisted; ++i)
            insert(namedKeys[i], i);
        const std::span<const TelemetryWhitelistEntry> whitelist = telemetryWhitelist();
        for (size_t i = 0; i < whitelist.size(); ++i)
            insert(std::string_view(whitelist[i].clientKey.data(), size_t(whitelist[i].clientKey.size())),
                   FirstWhitelisted + int(i));
        Q_ASSERT(m_count <= 128);
    }

    // The key's number, or -1 when it is none looked at.
    int find(std::string_view key) const
    {
        if (key.empty())
            return -1;
        for (size_t slot = bucket(key);; slot = (slot + 1) & (slotCount - 1)) {
            const Slot &entry = m_slots[slot];
            if (entry.number < 0)
                return -1;
            if (sameBytes(entry.key, key))
                return entry.number;
        }
    }

private:
    // Over four times the keys: the table never fills, so a search ends.
    static constexpr size_t slotCount = 512;

    struct Slot
    {
        std::string_view key;
        int number = -1;
    };

    static size_t bucket(std::string_view key)
    {
        const size_t size = key.size();
        const auto byte = [key](size_t i) { return size_t(static_cast<unsigned char>(key[i])); };
        return (size * 97 + byte(0) * 31 + byte(size / 2) * 7 + byte(size - 1)) & (slotCount - 1);
    }

    void insert(std::string_view key, int number)
    {
        Q_ASSERT(!key.empty() && find(key) < 0);
        size_t slot = bucket(key);
        while (m_slots[slot].number >= 0)
            slot = (slot + 1) & (slotCount - 1);
        m_slots[slot] = Slot{key, number};
        ++m_count;
    }

    std::array<Slot, slotCount> m_slots{};
    int m_count = 0;
};

const KeyNumbers &keyNumbers()
{
    static const KeyNumbers numbers;
    return numbers;
}

// The members looked at, by key number; null when absent.
class KeyedMembers
{
public:
    static constexpr int keyCount = 128;

    // False when a key looked at is given twice or its value is unsure.
    bool collect(const LineScan &scan)
    {
        const KeyNumbers &numbers = keyNumbers();
        m_members = scan.begin();
        for (const Member &member : scan) {
            const int number = numbers.find(member.key);
            if (number < 0)
                continue;
            quint8 &slot = m_slots[size_t(number)];
            if (slot || member.unsure)
                return false;
            slot = quint8(&member - m_members + 1);
            if (number >= FirstWhitelisted)
                m_whitelisted[size_t(m_whitelistedCount++)] = quint8(number - FirstWhitelisted);
        }
        return true;
    }

    const Member *operator[](int key) const
    {
        const quint8 slot = m_slots[size_t(key)];
        return slot ? m_members + slot - 1 : nullptr;
    }

    // The whitelist entries the line gives, in the line's order.
    std::span<const quint8> whitelisted() const { return {m_whitelisted.data(), size_t(m_whitelistedCount)}; }

    // The member as a string, or null when it is absent or no string.
    const std::string_view *string(int key) const
    {
        const Member *member = (*this)[key];
        return member && member->kind == Member::Kind::String ? &member->text : nullptr;
    }

    // The member when it is a whole number. collect() let only exact ones
    // through: an optional minus and at most 15 digits.
    bool number(int key, qint64 &value) const
    {
        const Member *member = (*this)[key];
        if (!member || member->kind != Member::Kind::Number)
            return false;
        value = exactNumber(member->text);
        return true;
    }

    static qint64 exactNumber(std::string_view text)
    {
        const bool negative = text.front() == '-';
        qint64 value = 0;
        for (size_t i = negative ? 1 : 0; i < text.size(); ++i)
            value = value * 10 + (text[i] - '0');
        return negative ? -value : value;
    }

    // readUnsignedCounter of the member.
    quint64 counter(int key) const
    {
        qint64 value = 0;
        return number(key, value) && value > 0 ? quint64(value) : 0;
    }

private:
    const Member *m_members = nullptr;
    // The member's place in the line plus one; 0 when absent.
    std::array<quint8, keyCount> m_slots{};
    std::array<quint8, maximumMembers> m_whitelisted;
    int m_whitelistedCount = 0;
};

// sdkVersion or buildId still "unknown", compared inline: it is asked on
// every line.
bool isUnknown(const QString &text)
{
    static constexpr char16_t unknown[] = u"unknown";
    return text.size() == 7 && std::memcmp(text.utf16(), unknown, sizeof unknown - sizeof(char16_t)) == 0;
}

QLatin1StringView latin1(std::string_view text)
{
    return QLatin1StringView(text.data(), qsizetype(text.size()));
}

bool equalsIgnoringAsciiCase(std::string_view text, std::string_view lower)
{
    return text.size() == lower.size() && std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? char(a + 32) : a) == b;
           });
}

// A UTC timestamp already written as telemetryTimestamp writes it, with a
// date and time that surely exist: Qt reads it to the same moment.
bool isCanonicalTimestamp(std::string_view text)
{
    static constexpr std::string_view shape = "dddd-dd-ddTdd:dd:dd.dddZ";
    if (text.size() != shape.size())
        return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == 'd' ? text[i] < '0' || text[i] > '9' : text[i] != shape[i])
            return false;
    }
    const auto field = [text](size_t position, size_t digits) {
        int value = 0;
        for (size_t i = 0; i < digits; ++i)
            value = value * 10 + (text[position + i] - '0');
        return value;
    };
    return field(0, 4) >= 1000 && QDate::isValid(field(0, 4), field(5, 2), field(8, 2)) && field(11, 2) < 24
        && field(14, 2) < 60 && field(17, 2) < 60;
}

// Every key an upload record may hold, numbered in the order QJsonObject
// keeps them (sorted), so that a record is put in order without comparing
// its keys.
class RecordKeys
{
public:
    static constexpr int maximum = 128;

    RecordKeys()
    {
        const std::span<const TelemetryWhitelistEntry> whitelist = telemetryWhitelist();
        m_names = {"severity", "event", "timestamp"};
        for (const TelemetryWhitelistEntry &entry : whitelist)
            m_names.emplace_back(entry.uploadKey.data(), size_t(entry.uploadKey.size()));
        std::sort(m_names.begin(), m_names.end());
        m_names.erase(std::unique(m_names.begin(), m_names.end()), m_names.end());
        Q_ASSERT(m_names.size() <= size_t(maximum));
        for (const TelemetryWhitelistEntry &entry : whitelist)
            m_whitelistRanks.push_back(rank(std::string_view(entry.uploadKey.data(), size_t(entry.uploadKey.size()))));
        severity = rank("severity");
        event = rank("event");
        timestamp = rank("timestamp");
        nativeCode = rank("nativeCode");
        module = rank("module");
        moduleOffset = rank("moduleOffset");
        accessedModule = rank("accessedModule");
        accessedModuleOffset = rank("accessedModuleOffset");
    }

    std::string_view name(int rank) const { return m_names[size_t(rank)]; }
    int whitelistRank(size_t entry) const { return m_whitelistRanks[entry]; }

    int severity;
    int event;
    int timestamp;
    int nativeCode;
    int module;
    int moduleOffset;
    int accessedModule;
    int accessedModuleOffset;

private:
    int rank(std::string_view name) const
    {
        const auto found = std::lower_bound(m_names.begin(), m_names.end(), name);
        Q_ASSERT(found != m_names.end() && *found == name);
        return int(found - m_names.begin());
    }

    std::vector<std::string_view> m_names;
    std::vector<int> m_whitelistRanks;
};

const RecordKeys &recordKeys()
{
    static const RecordKeys keys;
    return keys;
}

// The upload record's members, held by their key's number in RecordKeys:
// always in key order.
class RecordBuilder
{
public:
    enum class Type : quint8 { String, Number, Boolean };

    void add(int key, Type type, std::string_view text)
    {
        m_members[size_t(key)] = Entry{type, text};
        m_present[size_t(key) / 64] |= quint64(1) << (key % 64);
    }

    bool has(int key) const { return m_present[size_t(key) / 64] & (quint64(1) << (key % 64)); }
    void remove(int key) { m_present[size_t(key) / 64] &= ~(quint64(1) << (key % 64)); }

    void clear()
    {
        m_present = {};
        m_used = 0;
    }

    // Copies of texts that live until the next clear().
    std::string_view number(qint64 value)
    {
        char *first = m_text.data() + m_used;
        const auto written = std::to_chars(first, first + numberSize, value);
        m_used += size_t(written.ptr - first);
        return std::string_view(first, size_t(written.ptr - first));
    }

    std::string_view lowerCopy(std::string_view text)
    {
        char *first = m_text.data() + m_used;
        for (size_t i = 0; i < text.size(); ++i)
            first[i] = text[i] >= 'A' && text[i] <= 'Z' ? char(text[i] + 32) : text[i];
        m_used += text.size();
        return std::string_view(first, text.size());
    }

    // Compact JSON, as QJsonDocument writes the record. No value needs an
    // escape: identifiers, module names, crash ids and timestamps are plain.
    void write(std::string &out) const
    {
        size_t length = 2;
        forEach([&length](std::string_view key, Type type, std::string_view text) {
            length += key.size() + text.size() + (type == Type::String ? 6 : 4);
        });
        // Reused: the string keeps its capacity from record to record.
        out.resize(length);
        char *next = out.data();
        const auto put = [&next](std::string_view text) {
            std::memcpy(next, text.data(), text.size());
            next += text.size();
        };
        *next++ = '{';
        forEach([&](std::string_view key, Type type, std::string_view text) {
            *next++ = '"';
            put(key);
            put(type == Type::String ? "\":\"" : "\":");
            put(text);
            if (type == Type::String)
                *next++ = '"';
            *next++ = ',';
        });
        // The last comma, or the opening brace's place when there is no
        // member, takes the closing brace.
        if (next[-1] == ',')
            next[-1] = '}';
        else
            *next++ = '}';
        out.resize(size_t(next - out.data()));
    }

private:
    struct Entry
    {
        Type type;
        std::string_view text;
    };

    template <typename Visit>
    void forEach(const Visit &visit) const
    {
        const RecordKeys &keys = recordKeys();
        for (size_t word = 0; word < m_present.size(); ++word) {
            for (quint64 bits = m_present[word]; bits != 0; bits &= bits - 1) {
                const int key = int(word * 64) + __builtin_ctzll(bits);
                const Entry &entry = m_members[size_t(key)];
                visit(keys.name(key), entry.type, entry.text);
            }
        }
    }

    static constexpr size_t numberSize = 24;

    std::array<Entry, RecordKeys::maximum> m_members;
    std::array<quint64, RecordKeys::maximum / 64> m_present{};
    // Every whitelisted key's text at its longest fits.
    std::array<char, RecordKeys::maximum * size_t(telemetryIdentifierLength)> m_text;
    size_t m_used = 0;
};

struct RecordScratch
{
    RecordBuilder record;
    std::string timestamp;
    std::string compact;
};

// normalizeRecord on the members looked at.
void buildRecord(const KeyedMembers &members, std::string_view severity, std::string_view event,
                 const TelemetryLineTarget &target, RecordBuilder &record, std::string &scratch)
{
    using Type = RecordBuilder::Type;
    const RecordKeys &keys = recordKeys();
    record.add(keys.severity, Type::String, severity);
    record.add(keys.event, Type::String, event);
    const std::string_view *timestamp = members.string(Timestamp);
    if (timestamp && isCanonicalTimestamp(*timestamp)) {
        record.add(keys.timestamp, Type::String, *timestamp);
    } else {
        QString text = target.sessionTimestampText;
        if (timestamp) {
            const QDateTime moment = readTelemetryTimestamp(latin1(*timestamp));
            if (moment.isValid())
                text = telemetryTimestamp(moment);
        }
        scratch = text.toStdString();
        record.add(keys.timestamp, Type::String, scratch);
    }

    const std::span<const TelemetryWhitelistEntry> whitelist = telemetryWhitelist();
    bool nativeCodeWritten = false;
    for (const quint8 index : members.whitelisted()) {
        const int key = FirstWhitelisted + index;
        const Member *member = members[key];
        const TelemetryWhitelistEntry &entry = whitelist[index];
        const int uploadKey = keys.whitelistRank(index);
        const bool isString = member->kind == Member::Kind::String;
        qint64 value = 0;
        const bool isNumber = members.number(key, value);
        switch (entry.rule) {
        case TelemetryFieldRule::Identifier:
            if (isString) {
                const std::string_view text =
                    record.lowerCopy(member->text.substr(0, size_t(telemetryIdentifierLength)));
                if (isTelemetryIdentifier(latin1(text)))
                    record.add(uploadKey, Type::String, text);
            }
            break;
        case TelemetryFieldRule::ModuleName:
            if (isString && isTelemetryModuleName(latin1(member->text)))
                record.add(uploadKey, Type::String, member->text);
            break;
        case TelemetryFieldRule::CrashId:
            if (isString) {
                const std::string_view text = member->text.substr(0, size_t(telemetryCrashIdLength));
                if (isTelemetryCrashId(latin1(text)))
                    record.add(uploadKey, Type::String, text);
            }
            break;
        case TelemetryFieldRule::Counter:
            if (isNumber) {
                record.add(uploadKey, Type::Number, record.number(std::max<qint64>(value, 0)));
                nativeCodeWritten = nativeCodeWritten || uploadKey == keys.nativeCode;
            }
            break;
        case TelemetryFieldRule::BoundedInteger:
            if (isNumber && value >= 0 && double(value) <= entry.limit)
                record.add(uploadKey, Type::Number, member->text);
            break;
        case TelemetryFieldRule::TextureSize:
            if (isNumber && double(value) >= -entry.limit && double(value) <= entry.limit)
                record.add(uploadKey, Type::Number, member->text);
            break;
        case TelemetryFieldRule::Flag:
            if (isNumber && (value == 0 || value == 1))
                record.add(uploadKey, Type::Boolean, value == 1 ? "true" : "false");
            break;
        }
    }
    qint64 nativeError = 0;
    if (!nativeCodeWritten && members.number(NativeError, nativeError) && nativeError >= 0
        && nativeError <= 4294967295LL)
        record.add(keys.nativeCode, Type::Number, members[NativeError]->text);
    if (!record.has(keys.module))
        record.remove(keys.moduleOffset);
    if (!record.has(keys.accessedModule))
        record.remove(keys.accessedModuleOffset);
}

} // namespace

bool readTelemetryLineQuickly(const char *begin, const char *end, TelemetryLineTarget &target)
{
    LineScan scan(begin, end);
    if (!scan.read())
        return false;

    // The usual line reports nothing and is no memory sample: only its
    // severity, event and version keys matter.
    const bool wantsVersions = isUnknown(target.sdkVersion) || isUnknown(target.buildId);
    int severities = 0;
    int events = 0;
    const Member *severityMember = nullptr;
    const Member *eventMember = nullptr;
    bool versionKey = false;
    // By length first: most keys are none of these.
    const auto is = [](std::string_view key, const char(&name)[sizeof "severity"]) {
        return std::memcmp(key.data(), name, sizeof "severity" - 1) == 0;
    };
    for (const Member &member : scan) {
        switch (member.key.size()) {
        case 5:
            if (std::memcmp(member.key.data(), "event", 5) == 0) {
                ++events;
                eventMember = &member;
            }
            break;
        case 8:
            if (is(member.key, "severity")) {
                ++severities;
                severityMember = &member;
            } else if (is(member.key, "build_id")) {
                versionKey = true;
            }
            break;
        case 11:
            versionKey = versionKey || std::memcmp(member.key.data(), "sdk_version", 11) == 0;
            break;
        default:
            break;
        }
    }
    if (severities <= 1 && events <= 1 && !(wantsVersions && versionKey)) {
        const bool plainSeverity = !severityMember || severityMember->kind != Member::Kind::String
            || !severityMember->unsure;
        const bool plainEvent = !eventMember || eventMember->kind != Member::Kind::String || !eventMember->unsure;
        const std::string_view severity = severityMember && severityMember->kind == Member::Kind::String
            ? severityMember->text : std::string_view();
        const bool sample = eventMember && eventMember->kind == Member::Kind::String
            && eventMember->text == "process.memory.sample";
        if (plainSeverity && plainEvent && !sample && !equalsIgnoringAsciiCase(severity, "warning")
            && !equalsIgnoringAsciiCase(severity, "error") && !equalsIgnoringAsciiCase(severity, "critical"))
            return true;
    }

    KeyedMembers members;
    if (!members.collect(scan))
        return false;
    TelemetrySessionSummary &summary = target.summary;

    // From here on the line is read to the end.
    const std::string_view *event = members.string(Event);
    if (event && *event == "process.memory.sample")
        foldTelemetryMemorySample(
            [&members](QLatin1StringView key) {
                const std::string_view name(key.data(), size_t(key.size()));
                int number = PeakWorkingSetBytes;
                while (number < FirstWhitelisted && namedKeys[number] != name)
                    ++number;
                return number < FirstWhitelisted ? members.counter(number) : 0;
            },
            summary);
    if (isUnknown(target.sdkVersion)) {
        if (const std::string_view *value = members.string(SdkVersion); value && !value->empty())
            target.sdkVersion = latin1(value->substr(0, 40));
    }
    if (isUnknown(target.buildId)) {
        if (const std::string_view *value = members.string(BuildId); value && !value->empty())
            target.buildId = QString(latin1(value->substr(0, 64))).toLower();
    }

    const std::string_view *severityText = members.string(Severity);
    std::string_view severity;
    if (severityText && equalsIgnoringAsciiCase(*severityText, "warning"))
        severity = "warning";
    else if (severityText && equalsIgnoringAsciiCase(*severityText, "error"))
        severity = "error";
    else if (severityText && equalsIgnoringAsciiCase(*severityText, "critical"))
        severity = "critical";
    else
        return true;
    // One thread-local lookup for all the scratch space of a record.
    thread_local RecordScratch scratch;
    RecordBuilder &record = scratch.record;
    record.clear();
    // A longer event is no identifier, and would not fit the record's texts.
    const std::string_view eventText = event && event->size() <= size_t(telemetryIdentifierLength)
        ? record.lowerCopy(*event) : std::string_view();
    if (!isTelemetryIdentifier(latin1(eventText))) {
        ++summary.invalidRecordCount;
        ++summary.invalidEventCount;
        return true;
    }

    buildRecord(members, severity, eventText, target, record, scratch.timestamp);
    std::string &compact = scratch.compact;
    record.write(compact);
    if (!target.seenRecords.insert(compact.data(), qsizetype(compact.size())))
        return true;

    if (severity == "warning")
        ++summary.warningCount;
    else if (severity == "error")
        ++summary.errorCount;
    else
        ++summary.criticalCount;
    if (eventText == "exception.captured") {
        ++summary.exceptionCount;
        static const int sourceKey = keyNumbers().find("source");
        const std::string_view *source = members.string(sourceKey);
        if (source && equalsIgnoringAsciiCase(*source, "unhandled"))
            ++summary.terminalExceptionCount;
    }
    if (target.records.size() >= telemetryRecordLimit)
        ++summary.omittedRecordCount;
    else
        target.records.append(QByteArrayView(compact.data(), qsizetype(compact.size())));
    return true;
}
